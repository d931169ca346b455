// The translation cache: its key, folders that check what they hold, the permission rule and the
// removal of old folders.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "jit/cache.hpp"
#include "platform/tests/support/run_program.hpp"
#include "ppc/code_image.hpp"

namespace fs = std::filesystem;

namespace {

// Part 17 is large enough to be mapped rather than read.
std::vector<std::vector<char>> some_objects(std::size_t n) {
    std::vector<std::vector<char>> objects;
    for (std::size_t j = 0; j < n; ++j)
        objects.push_back(std::vector<char>(j == 17 ? 300000 : 100 + j, static_cast<char>('A' + j % 26)));
    return objects;
}

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

unsigned mode_of(const fs::path& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

TEST(CacheKey, FeedsStringsNumbersAndBytesAsFnv1a) {
    // Python oracle: FNV-1a over b"a" + (1).to_bytes(8, "little"), and over (-1).to_bytes(8, "little", signed=True).
    jit::KeyHash a;
    a.add_string("a");
    EXPECT_EQ(a.value(), 0xdedf9f982e43402dull);
    jit::KeyHash minus;
    minus.add_number(static_cast<std::uint64_t>(std::int64_t{-1}));
    EXPECT_EQ(minus.value(), 0x8cf51a8bfca3883dull);
}

TEST(CacheKey, EveryInputOfTheCodeChangesTheKey) {
    recomp::CodeImage image;
    image.add_segment("crom", 0xFF800000, std::vector<std::uint8_t>(64, 0x60));
    image.seeds.push_back({0xFF800100, 0, "reset"});
    std::vector<std::uint32_t> hooks = {0x9628, 0x7E34};
    jit::CacheKeyInputs base{"x86_64-pc-linux-gnu", "znver3", "+avx2,+sse4.2", jit::code_level(1), 1, 48, jit::context_layout(664),
                             "tolvenix", hooks, jit::image_digest(image)};
    std::uint64_t key = jit::cache_key(base);
    EXPECT_EQ(jit::cache_key(base), key);

    auto changed = [&](auto&& change) {
        jit::CacheKeyInputs in = base;
        recomp::CodeImage copy = image;
        change(in, copy);
        in.image_digest = jit::image_digest(copy);
        return jit::cache_key(in);
    };
    EXPECT_NE(changed([](auto& in, auto&) { in.level = jit::code_level(2); }), key);
    EXPECT_NE(changed([](auto& in, auto&) { in.level.pipeline = "function(mem2reg)"; }), key);
    EXPECT_NE(changed([](auto& in, auto&) { in.tier = 0; }), key);
    EXPECT_NE(changed([](auto& in, auto&) { in.cpu = "skylake"; }), key);
    EXPECT_NE(changed([](auto& in, auto&) { in.features = "+avx2,-sse4.2"; }), key);
    EXPECT_NE(changed([](auto& in, auto&) { in.layout.bus_pointer = 672; }), key);
    EXPECT_NE(changed([](auto& in, auto&) { in.piece_words = 1000; }), key);
    EXPECT_NE(changed([](auto&, auto& img) { img.segments[0].bytes[63] = 0x61; }), key);
    EXPECT_NE(changed([](auto&, auto& img) { img.seeds[0].address += 4; }), key);
    EXPECT_EQ(changed([](auto&, auto& img) { img.seeds[0].name = "other"; }), key) << "seed names are not code";
    std::vector<std::uint32_t> fewer = {0x9628};
    EXPECT_NE(changed([&](auto& in, auto&) { in.hooks = fewer; }), key);
    EXPECT_EQ(jit::cache_folder_path("root", 0x0123456789abcdefull), fs::path("root") / "0123456789abcdef");
}

TEST(CacheKey, TheImageDigestSeesEveryByteAndWhereSegmentsSplit) {
    // 1,003 bytes: the four lanes' 32-byte steps and a tail of 11.
    std::vector<std::uint8_t> bytes(1003);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    recomp::CodeImage image;
    image.add_segment("crom", 0xFF800000, bytes);
    const std::uint64_t digest = jit::image_digest(image);
    std::set<std::uint64_t> seen{digest};
    for (std::size_t i = 0; i < bytes.size(); ++i)
        for (std::uint8_t bit : {0x01, 0x80}) {
            recomp::CodeImage changed;
            std::vector<std::uint8_t> copy = bytes;
            copy[i] ^= bit;
            changed.add_segment("crom", 0xFF800000, copy);
            ASSERT_TRUE(seen.insert(jit::image_digest(changed)).second) << "byte " << i << " bit " << int(bit);
        }
    // The same bytes cut in two at another place, or at another base.
    auto split = [&](std::size_t at, std::uint32_t base) {
        recomp::CodeImage two;
        two.add_segment("crom", base, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + at));
        two.add_segment("crom2", base + 0x10000, std::vector<std::uint8_t>(bytes.begin() + at, bytes.end()));
        return jit::image_digest(two);
    };
    EXPECT_NE(split(32, 0xFF800000), split(33, 0xFF800000));
    EXPECT_NE(split(32, 0xFF800000), split(32, 0xFF000000));
    EXPECT_EQ(split(500, 0xFF800000), split(500, 0xFF800000));
}

TEST(CacheFolder, RoundTripAndEveryDamageIsNoticed) {
    fs::path root = testsupport::fresh_folder("cache");
    fs::path folder = jit::cache_folder_path(root / "deeper", 0x1234);
    auto objects = some_objects(49);
    ASSERT_TRUE(jit::write_cache(folder, objects));
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(root / "deeper"), 0700u);
    auto loaded = jit::load_cache(folder, 49);
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->size(), objects.size());
    for (std::size_t j = 0; j < objects.size(); ++j)
        EXPECT_EQ((*loaded)[j]->getBuffer(), llvm::StringRef(objects[j].data(), objects[j].size())) << j;
    for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_EQ(entry.path().filename().string().find("writing"), std::string::npos) << entry.path();

    struct Damage {
        const char* what;
        void (*apply)(const fs::path&);
    } damages[] = {
        {"a flipped byte", [](const fs::path& f) {
             std::fstream io(f / "part17.o", std::ios::in | std::ios::out | std::ios::binary);
             io.seekp(5);
             io.put('!');
         }},
        {"a shorter part", [](const fs::path& f) { fs::resize_file(f / "part3.o", 50); }},
        {"the last part missing", [](const fs::path& f) { fs::remove(f / "part48.o"); }},
        {"an empty marker", [](const fs::path& f) { write_text(f / "complete", ""); }},
        {"an older build's marker", [](const fs::path& f) { write_text(f / "complete", "quarrend-jit 5\n"); }},
        {"no marker", [](const fs::path& f) { fs::remove(f / "complete"); }},
    };
    for (const Damage& d : damages) {
        ASSERT_TRUE(jit::write_cache(folder, objects));
        d.apply(folder);
        EXPECT_FALSE(jit::load_cache(folder, 49)) << d.what;
    }
    ASSERT_TRUE(jit::write_cache(folder, objects));
    EXPECT_FALSE(jit::load_cache(folder, 50)) << "a marker for fewer parts";
    jit::drop_cache_folder(folder);
    EXPECT_FALSE(fs::exists(folder));
}

TEST(CacheFolder, AnotherProcessWritingTheSameFolderLeavesOurPartsAlone) {
    // Another start with the same input is writing this folder too, and has just created its
    // first part under a temporary name (the plain one, or one of ours, as a start in another pid
    // namespace may have); it goes on writing after our write has finished.
    fs::path root = testsupport::fresh_folder("shared-writer");
    fs::path folder = jit::cache_folder_path(root, 7);
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all);
    std::vector<int> others;
    others.push_back(::open((folder / "part0-writing.o").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    for (int k = 0; k < 64; ++k) {
        std::string name = "part0-writing-" + std::to_string(::getpid()) + "-" + std::to_string(k) + ".o";
        others.push_back(::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    }
    auto objects = some_objects(3);
    ASSERT_TRUE(jit::write_cache(folder, objects));
    std::string theirs(objects[0].size(), 'z');
    for (int other : others) {
        ASSERT_EQ(::write(other, theirs.data(), theirs.size()), static_cast<ssize_t>(theirs.size()));
        ::close(other);
    }
    auto loaded = jit::load_cache(folder, 3);
    ASSERT_TRUE(loaded) << "our part0.o was written through the other writer's file";
    EXPECT_EQ((*loaded)[0]->getBuffer(), llvm::StringRef(objects[0].data(), objects[0].size()));
}

TEST(CacheFolder, FilesThatArentFilesAreNotRead) {
    // A FIFO would hold the load up for ever and /dev/zero never end: both count as no cache.
    fs::path root = testsupport::fresh_folder("odd-cache");
    fs::path folder = jit::cache_folder_path(root, 1);
    ASSERT_TRUE(jit::write_cache(folder, some_objects(2)));
    fs::rename(folder / "part1.o", folder / "part1.o.old");
    fs::create_symlink("/dev/zero", folder / "part1.o");
    EXPECT_FALSE(jit::load_cache(folder, 2));
    fs::remove(folder / "complete");
    ASSERT_EQ(::mkfifo((folder / "complete").c_str(), 0600), 0);
    EXPECT_FALSE(jit::load_cache(folder, 2));
}

TEST(CacheFolder, WritableByOthersIsRefused) {
    fs::path root = testsupport::fresh_folder("shared-cache");
    fs::path folder = jit::cache_folder_path(root, 1);
    EXPECT_FALSE(jit::cache_refusal(root / "missing", folder)) << "a root yet to be made is fine";
    EXPECT_FALSE(jit::cache_refusal(root, folder));
    fs::permissions(root, fs::perms::others_write, fs::perm_options::add);
    auto why = jit::cache_refusal(root, folder);
    ASSERT_TRUE(why);
    EXPECT_NE(why->find("can be written by other users"), std::string::npos);
    fs::permissions(root, fs::perms::others_write, fs::perm_options::remove);
    ASSERT_TRUE(jit::write_cache(folder, some_objects(2)));
    fs::permissions(folder, fs::perms::group_write, fs::perm_options::add);
    EXPECT_TRUE(jit::cache_refusal(root, folder));
}

TEST(CacheFolder, OwnedByAnotherUserIsRefused) {
    // Its owner can write it whatever its mode says.
    if (::geteuid() != 0) GTEST_SKIP() << "needs to give a folder away";
    constexpr uid_t nobody = 65534;
    for (bool give_root : {true, false}) {
        fs::path root = testsupport::fresh_folder("given-cache");
        fs::path folder = jit::cache_folder_path(root, 1);
        ASSERT_TRUE(jit::write_cache(folder, some_objects(2)));
        ASSERT_EQ(::chown((give_root ? root : folder).c_str(), nobody, nobody), 0);
        fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        auto why = jit::cache_refusal(root, folder);
        ASSERT_TRUE(why) << (give_root ? "root" : "folder");
        EXPECT_NE(why->find("another user"), std::string::npos) << *why;
    }
}

TEST(CacheFolder, OnlyOldCacheFoldersAreRemoved) {
    fs::path root = testsupport::fresh_folder("old");
    auto folder = [&](const std::string& name, std::vector<std::string> files) {
        fs::create_directories(root / name);
        for (const auto& f : files) write_text(root / name / f, "x");
        return root / name;
    };
    fs::path current = folder("00000000000000aa", {"part0.o", "complete"});
    fs::path old = folder("0123456789abcdef", {"part0.o", "part1.o", "complete", "part1-writing.o"});
    fs::path extra = folder("0123456789abcde0", {"part0.o", "complete", "notes.txt"});
    fs::path upper = folder("0123456789ABCDEF", {"part0.o", "complete"});
    fs::path no_part0 = folder("0123456789abcde1", {"part1.o", "complete"});
    fs::path nested = folder("0123456789abcde2", {"part0.o"});
    fs::create_directories(nested / "part9.o");
    jit::remove_old_folders(root, current);
    EXPECT_TRUE(fs::exists(current));
    EXPECT_FALSE(fs::exists(old));
    EXPECT_TRUE(fs::exists(extra));
    EXPECT_TRUE(fs::exists(upper));
    EXPECT_TRUE(fs::exists(no_part0));
    EXPECT_TRUE(fs::exists(nested));
    jit::remove_old_folders(root / "missing", current);  // nothing to list: nothing happens
}

}  // namespace
