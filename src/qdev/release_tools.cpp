// qdev release-key, release-sign and release-make: the project's release key, a release archive's
// signature, and a whole release (the tar.gz, its .sig and a release list as the code host gives
// it) for the updater to find and check. Signed with the program's own signature code.
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "net/formats/json.hpp"
#include "net/formats/releases.hpp"
#include "net/formats/sha256.hpp"
#include "platform/files.hpp"
#include "qdev/qdev.hpp"
#include "update/program_folders.hpp"
#include "update/signature.hpp"
#include "update/unpack.hpp"

namespace {

using net::install::Key32;

// The seed of a key file: 64 hexadecimal digits, a line end allowed.
bool read_seed(const std::string& path, Key32& seed, const char* command) {
    std::string text;
    // A key is 64 digits and a line end, so 1024 bytes is ample and a large file named by mistake
    // is refused. The command's name is passed in because several commands share this reader.
    if (const auto read = platform::read_regular_file(path, 1024, text); !read) {
        std::fprintf(stderr, "qdev %s: %s\n", command, read.error.c_str());
        return false;
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // seed is assigned only after the whole text has parsed; on failure the caller's value is left
    // as it was.
    const auto key = net::install::key_from_hex(text);
    if (!key) {
        std::fprintf(stderr, "qdev %s: %s doesn't hold a key (64 hexadecimal digits)\n", command, path.c_str());
        return false;
    }
    seed = *key;
    return true;
}

// The signed message is made from the archive's bare file name and its hash. The folder doesn't
// count, but the archive needs its final name and content before this is called. The signature
// goes beside it, and an older .sig is replaced.
bool write_signature(const std::filesystem::path& archive, const Key32& seed, const char* command) {
    const auto hash = net::install::hash_archive(archive);
    if (!hash) {
        std::fprintf(stderr, "qdev %s: can't read %s\n", command, archive.c_str());
        return false;
    }
    const auto signature = net::install::sign_message(seed, net::install::signed_message(archive.filename().string(), *hash));
    const std::string sig = archive.string() + ".sig";
    std::ofstream out(sig, std::ios::binary | std::ios::trunc);
    // The signature goes out as 64 raw bytes, not as hexadecimal text; release_make states the
    // same size in its list.
    out.write(reinterpret_cast<const char*>(signature.data()), 64);
    // Flushed here so that a full disk shows as an error; in the stream's destructor it would go
    // unnoticed.
    if (!out.flush()) {
        std::fprintf(stderr, "qdev %s: can't write %s\n", command, sig.c_str());
        return false;
    }
    std::printf("signed: %s\n", sig.c_str());
    return true;
}

struct KeyOptions {
    std::string out;
};

void key_table(qdev::OptionTable& t, KeyOptions& o) {
    t.word("OUT", "the new key's file (its 32-byte seed as 64 hexadecimal digits; never over a file)", o.out).required();
}

int release_key(KeyOptions& o) {
    // libsodium has to be initialised before its random bytes are used. It answers 1 when that was
    // done already, so only a negative result is a failure.
    if (sodium_init() < 0) return 1;
    Key32 seed;
    randombytes_buf(seed.data(), seed.size());
    // O_CREAT with O_EXCL fails when the name exists, even as a symbolic link, so no older key is
    // lost. The mode of 0600 holds from the file's creation, before the seed is in it.
    const int fd = open(o.out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::fprintf(stderr, "qdev release-key: can't make %s: %s\n", o.out.c_str(), std::strerror(errno));
        return 1;
    }
    const std::string text = net::install::hex_of(seed.data(), seed.size()) + "\n";
    // All 65 bytes (64 digits and the line end) have to go out in one write, and fsync brings disk
    // errors to light before a public key is printed.
    const bool written = write(fd, text.data(), text.size()) == ssize_t(text.size()) && fsync(fd) == 0;
    close(fd);
    // Cleared before written is tested, so the failing path passes through here too.
    sodium_memzero(seed.data(), seed.size());
    if (!written) {
        std::fprintf(stderr, "qdev release-key: can't write %s\n", o.out.c_str());
        return 1;
    }
    Key32 again;
    read_seed(o.out, again, "release-key");
    const Key32 key = net::install::public_key_of(again);
    std::printf("%s\n", net::install::hex_of(key.data(), key.size()).c_str());
    return 0;
}

QDEV_COMMAND("release-key", "a new release key: OUT gets its seed, the public key is printed", KeyOptions, key_table,
             release_key);

struct SignOptions {
    std::string key, archive;
};

void sign_table(qdev::OptionTable& t, SignOptions& o) {
    t.word("KEY", "the key file (from release-key)", o.key).required();
    t.word("ARCHIVE", "the release archive: ARCHIVE.sig gets its signature", o.archive).required();
}

int release_sign(SignOptions& o) {
    Key32 seed;
    if (!read_seed(o.key, seed, "release-sign")) return 1;
    return write_signature(o.archive, seed, "release-sign") ? 0 : 1;
}

QDEV_COMMAND("release-sign", "signs a release archive with the release key (ARCHIVE.sig)", SignOptions, sign_table,
             release_sign);

// A tar (ustar) member's header.
void tar_header(std::string& tar, const std::string& name, std::size_t size, unsigned mode) {
    // Starts as zeros, so the fields not set below, such as the link name and the owner's names,
    // are empty, and the text fields end in a NUL.
    char h[512] = {};
    std::snprintf(h, 100, "%s", name.c_str());
    // Numbers in a tar header are octal text: a mode of 0755 is stored as 0000755 and a NUL,
    // filling the 8 bytes.
    std::snprintf(h + 100, 8, "%07o", mode);
    // User and group are 0, so nothing about the account that builds the release goes in.
    std::snprintf(h + 108, 8, "%07o", 0);
    std::snprintf(h + 116, 8, "%07o", 0);
    // Eleven octal digits and a NUL: 1000 bytes are stored as 00000001750.
    std::snprintf(h + 124, 12, "%011llo", (unsigned long long)size);
    std::snprintf(h + 136, 12, "%011llo", (unsigned long long)std::time(nullptr));
    // The checksum is defined over the header with its own field as eight spaces, so the spaces go
    // in before the sum and the digits after it. The digits and their NUL take seven bytes, and
    // the last space stays.
    std::memset(h + 148, ' ', 8);
    // The type of a regular file.
    h[156] = '0';
    // Six bytes, to take the NUL that belongs to the magic. The version after it has no NUL, hence
    // only two.
    std::memcpy(h + 257, "ustar", 6);
    std::memcpy(h + 263, "00", 2);
    unsigned sum = 0;
    // Summed as unsigned bytes, as the format wants; with a signed char, a name with bytes from
    // 0x80 up would give another sum.
    for (unsigned char c : h) sum += c;
    std::snprintf(h + 148, 8, "%06o", sum);
    tar.append(h, 512);
}

bool gzip_to(const std::string& path, const std::string& data) {
    z_stream z{};
    // 15 is the largest window, and adding 16 makes zlib write a gzip header and trailer instead
    // of its own.
    if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    // Room for the worst case, so that a single deflate call with Z_FINISH can reach the end of
    // the stream.
    std::string out(deflateBound(&z, uLong(data.size())) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    const bool done = deflate(&z, Z_FINISH) == Z_STREAM_END;
    // Cut to what deflate wrote; otherwise the unused zeros would follow the gzip stream into the
    // file.
    out.resize(z.total_out);
    deflateEnd(&z);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << out;
    return done && file.flush();
}

struct MakeOptions {
    std::string program, version, key, out, base;
    std::vector<std::string> files;
};

void make_table(qdev::OptionTable& t, MakeOptions& o) {
    t.word("PROGRAM", "the program the release brings (it goes in as quarrend)", o.program).required();
    t.word("FILE", "more files the release brings, by their names", [&o](const std::string& f) { o.files.push_back(f); })
        .list();
    t.value("--version", "V", "the release's version", o.version).required();
    t.value("--key", "KEY", "the key file (from release-key)", o.key).required();
    t.value("--out", "DIR", "where the release goes (made when missing)", o.out).required();
    t.value("--base", "URL", "the https address the release will be served from", o.base).required();
}

int release_make(MakeOptions& o) {
    Key32 seed;
    if (!read_seed(o.key, seed, "release-make")) return 1;
    std::string tar;
    // Pairs of the name in the archive and the path on disk. The program goes in under its fixed
    // name whatever its file is called; the others lose their folders, so docs/notes.txt goes in
    // as notes.txt.
    std::vector<std::pair<std::string, std::string>> members = {{net::install::kReleaseProgram, o.program}};
    for (const auto& f : o.files) members.push_back({std::filesystem::path(f).filename().string(), f});
    for (const auto& [name, path] : members) {
        // The whole tar is gathered in memory before the output folder is made, so a refusal here
        // leaves nothing on disk.
        if (name == "portable.txt" || net::install::is_users_own_name(name)) {
            std::fprintf(stderr, "qdev release-make: %s is one of the user's own files: a release never brings it\n",
                         name.c_str());
            return 1;
        }
        std::string bytes;
        if (const auto read = platform::read_regular_file(path, net::install::kMaxUnpacked, bytes); !read) {
            std::fprintf(stderr, "qdev release-make: %s\n", read.error.c_str());
            return 1;
        }
        struct stat st {};
        stat(path.c_str(), &st);
        // The program is made executable whatever its file's mode says; other files keep the
        // owner's execute bit. The rest of the mode is normalised to 0755 or 0644.
        const bool executable = name == net::install::kReleaseProgram || (st.st_mode & S_IXUSR);
        tar_header(tar, name, bytes.size(), executable ? 0755 : 0644);
        tar += bytes;
        // Contents are filled up to whole blocks of 512: 1000 bytes get 24 more. The outer
        // remainder turns 512 into 0, so a file of 1024 bytes doesn't get an extra block.
        tar.append((512 - bytes.size() % 512) % 512, '\0');
    }
    // Two blocks of zeros mark the end of a tar.
    tar.append(1024, '\0');
    std::filesystem::create_directories(o.out);
    // Settled before signing, because the name is part of the signed message.
    const std::string asset = "quarrend-" + o.version + "-" + std::string(net::platform_name()) + ".tar.gz";
    const auto archive = std::filesystem::path(o.out) / asset;
    if (!gzip_to(archive.string(), tar)) {
        std::fprintf(stderr, "qdev release-make: can't write %s\n", archive.c_str());
        return 1;
    }
    if (!write_signature(archive, seed, "release-make")) return 1;
    // Read back from the disk, so that the size and digest in the list describe the compressed
    // file itself, not the tar in memory.
    const std::string bytes = net::install::read_whole_file(archive);
    std::uint8_t digest[32];
    net::sha256({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, digest);

    using net::Json;
    Json archive_asset = Json::empty_object();
    archive_asset.set("name", Json::of_text(asset));
    archive_asset.set("state", Json::of_text("uploaded"));
    archive_asset.set("size", Json::of_number(double(bytes.size())));
    archive_asset.set("digest", Json::of_text("sha256:" + net::sha256_hex(digest)));
    archive_asset.set("browser_download_url", Json::of_text(o.base + "/" + asset));
    Json signature_asset = Json::empty_object();
    signature_asset.set("name", Json::of_text(asset + ".sig"));
    signature_asset.set("state", Json::of_text("uploaded"));
    signature_asset.set("size", Json::of_number(64));
    signature_asset.set("browser_download_url", Json::of_text(o.base + "/" + asset + ".sig"));
    Json assets = Json::empty_array();
    assets.items = {archive_asset, signature_asset};
    Json release = Json::empty_object();
    // The tag has a "v" in front and the file name hasn't: version 1.2.0 gives the tag v1.2.0 and
    // an archive starting with quarrend-1.2.0-.
    release.set("tag_name", Json::of_text("v" + o.version));
    release.set("html_url", Json::of_text(o.base + "/releases/" + o.version));
    release.set("draft", Json::of_bool(false));
    release.set("prerelease", Json::of_bool(net::is_pre_release(o.version)));
    release.set("assets", assets);
    // An array even for one release, since a release list is what the updater reads.
    Json list = Json::empty_array();
    list.items = {release};
    const auto list_path = std::filesystem::path(o.out) / "releases.json";
    std::ofstream(list_path, std::ios::binary | std::ios::trunc) << list.write() << "\n";
    std::printf("release %s: %s (%zu bytes), its .sig, %s\n", o.version.c_str(), archive.c_str(), bytes.size(),
                list_path.c_str());
    return 0;
}

QDEV_COMMAND("release-make", "a signed release of a program (tar.gz, .sig, releases.json) to serve to the updater",
             MakeOptions, make_table, release_make);

}  // namespace
