// The unpacker over archives made by real tools (make_archives.py: GNU tar, zip -y, python3's
// tarfile and hand-made gzip headers): what each stages, with its modes, or the sentence it fails with.
#include "update/unpack.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "update_test_files.hpp"

using namespace net::install;

namespace {

// Every regular file under the folder: relative name -> (mode & 0777, bytes).
std::map<std::string, std::pair<unsigned, std::string>> staged_files(const std::filesystem::path& folder) {
    // The map sorts by name, byte by byte, so capitals come first. The expected lists below must
    // be in that order too, as README before data/x.bin.
    std::map<std::string, std::pair<unsigned, std::string>> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        struct stat st {};
        // lstat takes the mode of the entry itself. A link to a file would pass the check above,
        // but show its own mode here and not its target's.
        lstat(entry.path().c_str(), &st);
        files[std::filesystem::relative(entry.path(), folder).string()] = {st.st_mode & 0777,
                                                                          updatetest::read_file(entry.path())};
    }
    return files;
}

// Turns the exception into its text, so that both tables can compare plain strings; an empty
// string means that nothing was thrown.
std::string unpack_error(const std::filesystem::path& archive, const std::filesystem::path& staged) {
    try {
        unpack_download(archive, staged);
        return {};
    } catch (const std::exception& e) {
        return e.what();
    }
}

// The archives are made once for the whole suite and shared by its tests, which must only read
// them. What a test unpacks goes into a folder of its own.
class Unpack : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        archives = updatetest::fresh("archives");
        const auto r = updatetest::python("make_archives.py", {archives.string()});
        ASSERT_EQ(r.exit_code, 0) << r.output;
    }
    static inline std::filesystem::path archives;
};

}  // namespace

TEST_F(Unpack, WhatEachArchiveStages) {
    struct Case {
        const char* archive;
        std::vector<std::pair<std::string, unsigned>> files;  // name and mode
    };
    // The same four files are expected from the tar and the zip, modes included, so both formats
    // must carry over which files can be run.
    const std::vector<std::pair<std::string, unsigned>> release = {
        {"README", 0644}, {"data/x.bin", 0644}, {"quarrend", 0755}, {"tool.sh", 0755}};
    // mixed.zip has extra.txt beside its quarrend-0.3.1 folder, so that folder's name stays in the
    // paths and no quarrend lies at the top. Quarrend.ZIP shows that the ending may be in
    // capitals. The long name has 134 characters, more than the 100 bytes of a tar header's name
    // field.
    const Case cases[] = {
        {"gnu.tar.gz", release},
        {"Quarrend.ZIP", release},
        {"mixed.zip",
         {{"extra.txt", 0644},
          {"quarrend-0.3.1/README", 0644},
          {"quarrend-0.3.1/data/x.bin", 0644},
          {"quarrend-0.3.1/quarrend", 0755},
          {"quarrend-0.3.1/tool.sh", 0755}}},
        {"mac.zip", {{"quarrend", 0755}}},
        {"long.tar.gz", {{"deep/" + std::string(120, 'n') + "/file.txt", 0644}, {"quarrend", 0755}}},
        {"dots.tar.gz", {{"a/b", 0644}, {"quarrend", 0755}}},
        {"headers.tar.gz", {{"quarrend", 0755}}},
        {"size-field.tar.gz", {{"quarrend", 0755}, {"sized", 0644}}},
        {"twice.tar.gz", {{"a", 0644}, {"quarrend", 0755}}},
    };
    for (const Case& c : cases) {
        const auto staged = updatetest::fresh("staged");
        // This file is in none of the expected lists, so unpacking must clear the folder before it
        // writes.
        updatetest::write_file(staged / "left-over", "from an earlier try");
        const std::string error = unpack_error(archives / c.archive, staged);
        if (std::string(c.archive) == "mixed.zip") {
            // The program is looked for only after the files are written, so this row has both an
            // error and a list of files, which is still compared below.
            EXPECT_EQ(error, "the download holds no quarrend") << "written first, then missed";
        } else {
            EXPECT_EQ(error, "") << c.archive;
        }
        const auto files = staged_files(staged);
        std::vector<std::pair<std::string, unsigned>> got;
        for (const auto& [name, file] : files) got.push_back({name, file.first});
        EXPECT_EQ(got, c.files) << c.archive;
        if (files.count("sized")) {
            // The bytes are compared as well as the name, since a size read wrongly would cut the
            // file or run on into what follows it.
            EXPECT_EQ(files.at("sized").second, std::string(668, 's'));
        }
        if (files.count("a")) {
            // When a name comes twice the later entry wins, and the name is still staged only
            // once.
            EXPECT_EQ(files.at("a").second, "second");
        }
        if (files.count("data/x.bin")) {
            EXPECT_EQ(files.at("data/x.bin").second.size(), 10240u);
        }
    }
}

TEST_F(Unpack, WhatEachRefusedArchiveSays) {
    // The names are judged as written and not resolved: a/../b would end up inside the folder and
    // is refused all the same. A drive letter and a backslash are refused on Linux too. Most
    // sentences name the entry, but the one about a control character leaves the name out. The
    // kind of archive goes by the file name's ending: .tgz is read like .tar.gz, while plain.tar
    // is turned away.
    const std::pair<const char*, std::string> cases[] = {
        {"link.zip", "the download holds a link or a device: quarrend-0.3.1/link"},
        {"symlink.tgz", "the download holds a link or a device: odd"},
        {"hardlink.tgz", "the download holds a link or a device: odd"},
        {"chardev.tgz", "the download holds a link or a device: odd"},
        {"fifo.tgz", "the download holds a link or a device: odd"},
        {"only-mac.zip", "the download is empty"},
        {"only-folder.tar.gz", "the download is empty"},
        {"short.tar.gz", "the download is empty"},
        {"own-file.tar.gz", "the release holds settings.ini, one of your own files"},
        {"control.tar.gz", "a name in the download holds a control character"},
        {"no-program.tar.gz", "the download holds no quarrend"},
        {"leaves-0.tar.gz", "a name in the download leaves its folder: a/../b"},
        {"leaves-1.tar.gz", "a name in the download leaves its folder: /abs"},
        {"leaves-2.tar.gz", "a name in the download leaves its folder: c:x"},
        {"leaves-3.tar.gz", "a name in the download leaves its folder: back\\slash"},
        {"bad-size.tar.gz", "the download is damaged (a tar header)"},
        {"extra-past-end.tar.gz", "the download is damaged (gzip)"},
        {"bad-crc.tar.gz", "the download is damaged (gzip)"},
        {"too-big.tar.gz", "the download unpacks too big"},
        {"claims-big.tar.gz", "the download is damaged (gzip)"},
        {"not-gzip.tar.gz", "the download isn't a .tar.gz"},
        {"plain.tar", "a download this game can't unpack: plain.tar"},
    };
    for (const auto& [archive, error] : cases) {
        const auto staged = updatetest::fresh("refused");
        // A file from before shows whether unpacking had begun to change the folder.
        updatetest::write_file(staged / "kept", "x");
        EXPECT_EQ(unpack_error(archives / archive, staged), error) << archive;
        // Refused while reading: the staged folder wasn't touched.
        if (std::string(archive) != "no-program.tar.gz") {
            // no-program.tar.gz is left out because its fault is noticed only after writing, as
            // with mixed.zip above, when the folder's old contents are already gone.
            EXPECT_TRUE(std::filesystem::exists(staged / "kept")) << archive;
        }
    }
}

// A release that holds such a name is refused, as own-file.tar.gz is above, so that an update
// can't replace the user's data. A longer name that only begins like one, such as
// settings.ini.example, is free for a release to use.
TEST(UnpackNames, UsersOwnFiles) {
    for (const char* own : {"settings.ini", "portable.txt", "saves", "nvram", "jit-cache", "quarrend.log",
                            "quarrend-prev.log", "crash-20270101-101010.txt", "net-game-1.inputs", "quarrend-update"})
        EXPECT_TRUE(is_users_own_name(own)) << own;
    for (const char* release : {"quarrend", "README", "licenses", "settings.ini.example"})
        EXPECT_FALSE(is_users_own_name(release)) << release;
}
