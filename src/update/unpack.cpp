// Unpacking a release: see unpack.hpp. Everything is read and checked in memory before the staged
// folder is touched; the files are then made anew (O_EXCL, no link followed), so nothing an
// archive names can write through a link or into an existing file.
#include "update/unpack.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <vector>

#include "m3/rom/crc32.hpp"
#include "m3/rom/inflate.hpp"
#include "m3/rom/zip_reader.hpp"
#include "platform/files.hpp"
#include "update/program_folders.hpp"

namespace net::install {

namespace {

// data borrows from the buffers of an Unpacked and owns nothing, so an entry is good only while
// that object lives and its tar isn't resized.
struct ArchivedFile {
    std::string name;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    bool executable = false;  // the owner's execute bit
};

// What the files' bytes live in: the whole tar, or each zip member.
struct Unpacked {
    std::vector<std::uint8_t> tar;
    // When the outer vector grows it moves the inner ones, which keep their heap blocks, so the
    // pointers already handed to files stay valid.
    std::vector<std::vector<std::uint8_t>> members;
    std::vector<ArchivedFile> files;
};

[[noreturn]] void fail(const std::string& text) { throw std::runtime_error(text); }

std::string lower(std::string text) {
    // Only ASCII letters change, so the result doesn't depend on the locale.
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

bool ends_with(const std::string& text, std::string_view end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

void read_zip(const std::filesystem::path& archive, Unpacked& out) {
    m3::ZipReader zip(archive);
    std::uint64_t total = 0;
    for (const m3::ZipEntry& entry : zip.entries()) {
        // A regular file's type bits are 0x8000, which the mask leaves out, and a mode of 0 passes
        // as well. A symbolic link's 0xA000 leaves 0x2000 and is refused.
        if ((entry.mode & 0x7000) != 0) fail("the download holds a link or a device: " + entry.full_name);
        total += entry.uncompressed_size;
        // The sum uses the declared sizes and is tested before the read, so the member that would
        // cross the limit is never unpacked.
        if (total > kMaxUnpacked) fail("the download unpacks too big");
        out.members.push_back(zip.read(entry));
        const auto& bytes = out.members.back();
        out.files.push_back({entry.full_name, bytes.data(), bytes.size(), (entry.mode & 0100) != 0});
    }
}

// The top byte is widened to unsigned before its shift, since 0x80 or more shifted by 24 doesn't
// fit a signed int.
std::uint32_t little32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }

// The ungzipped bytes of a single-member gzip file.
std::vector<std::uint8_t> ungzip(const std::string& bytes) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    // The fixed header takes 10 bytes and the trailer 8, so 18 is the least a file can have; with
    // it, end is at least 10 and the reads below stay inside the buffer.
    if (bytes.size() < 18 || p[0] != 0x1f || p[1] != 0x8b || p[2] != 8) fail("the download isn't a .tar.gz");
    const std::size_t end = bytes.size() - 8;
    const std::string damaged = "the download is damaged (gzip)";
    const std::uint8_t flags = p[3];
    std::size_t at = 10;
    // The optional header parts come in a fixed order: extra field, name, comment, header
    // checksum. The extra field starts with a two-byte length, so a length of 5 puts at on 12 + 5
    // = 17.
    if (flags & 4) {
        if (end < 12) fail(damaged);
        at = 12 + std::size_t(p[10] | p[11] << 8);
        if (at > end) fail(damaged);
    }
    // The name (8) and the comment (16) each run to a zero byte. One that reaches the trailer
    // without it means a cut or broken file.
    for (const int flag : {8, 16}) {
        if (!(flags & flag)) continue;
        while (at < end && p[at] != 0) ++at;
        if (at >= end) fail(damaged);
        ++at;
    }
    if (flags & 2) {
        at += 2;
        if (at > end) fail(damaged);
    }
    // The trailer holds the CRC-32 and then the length of the unpacked data. Both limits on size
    // are tested before inflate runs, as size is what it is told to expect.
    const std::uint32_t crc = little32(p + end), size = little32(p + end + 4);
    if (size > kMaxUnpacked) fail("the download unpacks too big");
    // DEFLATE gives at most 1032 bytes a byte (258 from a 2-bit code): a trailer that claims more
    // is damaged, and must not make us allocate what it claims.
    if (size > std::uint64_t(end - at) * 1032 + 1024) fail(damaged);
    std::vector<std::uint8_t> out;
    if (!m3::inflate(p + at, end - at, out, size) || m3::crc32(out.data(), out.size()) != crc) fail(damaged);
    return out;
}

// The field's bytes up to its first zero byte.
std::string field(const std::uint8_t* p, std::size_t max) {
    // A tar name may fill its whole field with no zero byte after it, so max has to end the scan
    // too.
    std::size_t n = 0;
    while (n < max && p[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

// Reads a tar number of octal digits, skipping blanks used as padding; an empty field is 0. "755"
// goes 7, 61, 493. The longest field passed in is 12 digits, 36 bits, so value can't overflow.
std::uint64_t octal(const std::uint8_t* p, std::size_t max) {
    std::uint64_t value = 0;
    for (const char c : field(p, max)) {
        if (c == ' ') continue;
        if (c < '0' || c > '7') fail("the download is damaged (a tar header)");
        value = value * 8 + std::uint64_t(c - '0');
    }
    return value;
}

// Walks pax records of the form "LENGTH key=value" and a newline, where LENGTH counts the whole
// record, its own digits included. "12 path=a/b" with its newline is 12 bytes: blank stops at 2,
// the record is the 9 bytes from 3 on, and the path is "a/b". A later path replaces an earlier
// one, and a record whose length can't be read ends the walk with what was found so far.
std::string pax_path(const std::uint8_t* data, std::size_t size) {
    std::string found;
    std::size_t at = 0;
    while (at < size) {
        std::size_t blank = at;
        std::uint64_t length = 0;
        // Digits are taken only while length is below size, so a long run of them can't overflow
        // the number; the test after the loop then turns it down.
        while (blank < size && data[blank] >= '0' && data[blank] <= '9' && length < size)
            length = length * 10 + std::uint64_t(data[blank++] - '0');
        if (blank >= size || data[blank] != ' ' || length == 0 || length > size - at) break;
        std::string record(reinterpret_cast<const char*>(data + blank + 1), std::size_t(at + length - blank - 1));
        if (!record.empty() && record.back() == '\n') record.pop_back();
        if (record.rfind("path=", 0) == 0) found = record.substr(5);
        at += std::size_t(length);
    }
    return found;
}

void read_tar_gz(const std::filesystem::path& archive, Unpacked& out) {
    std::string bytes;
    if (const auto read = platform::read_regular_file(archive.string(), kMaxUnpacked + (64u << 20), bytes); !read)
        fail(read.error);
    out.tar = ungzip(bytes);
    // Swapping with an empty string gives the compressed bytes' memory back now; clear() would
    // keep it allocated during the walk.
    std::string().swap(bytes);
    const auto& tar = out.tar;
    if (tar.size() < 512) fail("the download is empty");
    std::size_t at = 0;
    std::string long_name;
    bool long_pending = false;
    static const std::array<std::uint8_t, 512> zeros{};
    while (tar.size() - at >= 512) {
        const std::uint8_t* header = tar.data() + at;
        // A block of zeros marks the archive's end. A tar that simply stops without one is
        // accepted too, through the loop's condition.
        if (std::memcmp(header, zeros.data(), 512) == 0) break;
        const std::uint64_t size = octal(header + 124, 12);
        // At least 512 bytes remain here, so the subtraction can't wrap, and comparing this way
        // avoids adding to a size the archive chose.
        if (size > tar.size() - at - 512) fail("the download is damaged (tar)");
        std::string name = field(header, 100);
        const std::string prefix = field(header + 345, 155);
        // The ustar format splits a long path in two: prefix "a/b" and name "c" stand for "a/b/c".
        if (std::memcmp(header + 257, "ustar", 5) == 0 && !prefix.empty()) name = prefix + "/" + name;
        // A long name belongs to the very next header, replaces both name and prefix there, and is
        // used once.
        if (long_pending) {
            name = long_name;
            long_pending = false;
        }
        const std::uint8_t* data = header + 512;
        switch (const char type = char(header[156])) {
        case 'L':
            long_name = field(data, std::size_t(size));
            long_pending = true;
            break;
        case 'x':
            long_name = pax_path(data, std::size_t(size));
            // A pax header may carry only other keys, such as times; the next header's own name
            // then stays in force.
            long_pending = !long_name.empty();
            break;
        // Global pax headers and folders add no file. write_placed makes the folders its files
        // need, so an empty folder in the archive isn't created.
        case 'g':
        case '5':
            break;
        case '\0':
        case '0':
        case '7': {
            const std::uint64_t mode = octal(header + 100, 8);
            out.files.push_back({name, data, std::size_t(size), (mode & 0100) != 0});
            break;
        }
        default:
            (void)type;
            fail("the download holds a link or a device: " + name);
        }
        // Contents are padded to whole 512-byte blocks: a size of 1000 takes 1024, so the next
        // header is 1536 bytes on, and a size of 0 moves past the header alone.
        at += 512 + std::size_t((size + 511) / 512 * 512);
        // The padding of the last file may be cut short, which puts at beyond the end; without
        // this break the loop's unsigned subtraction would wrap and the walk would read outside
        // the tar.
        if (at > tar.size()) break;
    }
}

struct Placed {
    std::vector<std::string> parts;
    // Points into the vector given to place, which must outlive the result and not grow meanwhile.
    const ArchivedFile* file;
};

std::vector<Placed> place(const std::vector<ArchivedFile>& files) {
    std::vector<Placed> placed;
    for (const ArchivedFile& file : files) {
        const std::string& name = file.name;
        // Backslash and colon are refused on every system, since Windows reads them as a separator
        // and as part of a drive or stream name.
        if (name.empty() || name[0] == '/' || name.find_first_of("\\:") != std::string::npos)
            fail("a name in the download leaves its folder: " + name);
        for (const unsigned char c : name)
            if (c < 0x20) fail("a name in the download holds a control character");
        Placed p{{}, &file};
        // Splits at slashes and drops empty and "." parts, so "rel/./bin//x" becomes rel, bin, x.
        // A trailing slash only yields one more empty part.
        std::size_t start = 0;
        while (start <= name.size()) {
            std::size_t slash = name.find('/', start);
            if (slash == std::string::npos) slash = name.size();
            const std::string part = name.substr(start, slash - start);
            if (part == "..") fail("a name in the download leaves its folder: " + name);
            if (!part.empty() && part != ".") p.parts.push_back(part);
            start = slash + 1;
        }
        // A name like "./" has no parts left; skipping it keeps front() and back() valid for
        // everything placed.
        if (p.parts.empty()) continue;
        const std::string& last = p.parts.back();
        // macOS metadata is dropped before the common folder is looked for, as a "__MACOSX" beside
        // the release's folder would otherwise keep that folder from being removed.
        if (p.parts.front() == "__MACOSX" || last.rfind("._", 0) == 0 || last == ".DS_Store") continue;
        placed.push_back(std::move(p));
    }
    if (placed.empty()) fail("the download is empty");
    // With "q/a" and "q/lib/b" the result is "a" and "lib/b"; one file at the top level keeps all
    // names unchanged. Asking for two parts makes sure each name still has one after the erase.
    bool common = true;
    for (const Placed& p : placed)
        common = common && p.parts.size() >= 2 && p.parts.front() == placed.front().parts.front();
    if (common)
        for (Placed& p : placed) p.parts.erase(p.parts.begin());
    // Runs after the common folder is gone, when the first part is what would land beside the
    // program. So "saves/x" is refused, while "lib/saves" isn't.
    for (const Placed& p : placed)
        if (is_users_own_name(p.parts.front()))
            fail("the release holds " + p.parts.front() + ", one of your own files");
    return placed;
}

void write_placed(const Placed& p, const std::filesystem::path& staged) {
    std::filesystem::path target = staged;
    for (const auto& part : p.parts) target /= part;
    std::filesystem::create_directories(target.parent_path());
    // The program at the top level gets its execute bits even if the archive recorded none.
    const bool program = p.parts.size() == 1 && p.parts.front() == kReleaseProgram;
    const mode_t mode = program || p.file->executable ? 0755 : 0644;
    const std::string cant = "couldn't write " + p.parts.back();
    int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno == EEXIST) {
        // A later member of the same name replaces the earlier (never a folder, never through a link).
        if (unlink(target.c_str()) != 0) fail(cant + ": " + std::strerror(errno));
        fd = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    }
    if (fd < 0) fail(cant + ": " + std::strerror(errno));
    std::size_t done = 0;
    while (done < p.file->size) {
        const ssize_t n = write(fd, p.file->data + done, p.file->size - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes counts as an I/O error, or the loop might never end. errno is saved
        // first because close may overwrite it.
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            close(fd);
            fail(cant + ": " + std::strerror(error));
        }
        done += std::size_t(n);
    }
    // The umask must not take the program's execute bits.
    const bool written = fchmod(fd, mode) == 0;
    // close comes first in the test so that it runs even when fchmod failed; it can also report a
    // write error that the system held back.
    if (close(fd) != 0 || !written) fail(cant);
}

}  // namespace

bool is_users_own_name(const std::string& name) {
    static constexpr std::string_view exact[] = {"settings.ini", "portable.txt", "saves", "nvram", "jit-cache",
                                                 "crashed.txt", "github-login.txt", "gamecontrollerdb.txt",
                                                 "last-game.txt", "net-events.txt", "screenshots", "quarrend-update"};
    for (const auto e : exact)
        if (name == e) return true;
    // Logs and crash texts are matched by pattern and in either case: "Quarrend-2.LOG" needs both
    // the start and the ending, while for the other two the start is enough.
    const std::string low = lower(name);
    if (low.rfind("quarrend", 0) == 0 && ends_with(low, ".log")) return true;
    return low.rfind("crash-", 0) == 0 || low.rfind("net-game-", 0) == 0;
}

void unpack_download(const std::filesystem::path& archive, const std::filesystem::path& staged) {
    const std::string file_name = archive.filename().string();
    const std::string kind = lower(file_name);
    Unpacked unpacked;
    if (kind.size() >= 5 && ends_with(kind, ".zip")) read_zip(archive, unpacked);
    else if ((kind.size() >= 7 && ends_with(kind, ".tar.gz")) || (kind.size() >= 4 && ends_with(kind, ".tgz")))
        read_tar_gz(archive, unpacked);
    else fail("a download this game can't unpack: " + file_name);

    const std::vector<Placed> placed = place(unpacked.files);
    std::error_code ignored;
    std::filesystem::remove_all(staged, ignored);
    std::filesystem::create_directories(staged);
    // A throw from here on leaves the staged folder partly filled, so its presence doesn't prove a
    // complete release; the next call begins by removing it.
    for (const Placed& p : placed) write_placed(p, staged);
    struct stat st {};
    if (lstat(staged_program(staged).c_str(), &st) != 0) fail(std::string("the download holds no ") + kReleaseProgram);
}

}  // namespace net::install
