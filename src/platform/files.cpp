/*
 * Reads and replaces whole files and answers small questions about paths, times and folder sizes.
 * The functions that read a file named by the caller go through open_checked, which turns away
 * anything but a regular file. Failures come back as text for the user or as empty results, not as
 * exceptions of this code's own. Writing goes the other way round: replace_file completes a
 * temporary file beside the target and renames it over the target only once its data is on the
 * drive.
 */
#include "platform/files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace platform {

std::string program_file() {
    char buf[4096];
    // readlink writes no terminator, so the length it returns is what ends the string.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    return std::string(buf, static_cast<size_t>(n));
}

// Keeps the last slash, so a file name can be appended directly: "/opt/x/prog" gives "/opt/x/".
// Empty when the program's path can't be read.
std::string program_folder() {
    std::string file = program_file();
    size_t slash = file.rfind('/');
    if (slash == std::string::npos) return {};
    return file.substr(0, slash + 1);
}

static std::string errno_text(const char* what, int err) {
    return std::string(what) + " (" + std::strerror(err) + ", errno " + std::to_string(err) + ")";
}

namespace {

const char* kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a file";
}

std::string not_regular_text(const std::string& path, mode_t mode) {
    return path + " isn't a regular file (" + kind_of(mode) + ")";
}

// Opens without waiting (a FIFO with no writer would block a plain open for ever) and checks the
// kind first by name, so that a device or a FIFO is not even opened, then on the descriptor itself,
// so that nothing swapped in between is read. Returns the descriptor, or -1 with result.error set.
int open_checked(const std::string& path, FileRead& result, struct stat& st) {
    // A stat that fails isn't an error yet; the open below fails in its turn and supplies the
    // reason.
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        result.not_regular = true;
        result.error = not_regular_text(path, st.st_mode);
        return -1;
    }
    // O_NOCTTY keeps a terminal from becoming the process's controlling one, should the path have
    // turned into one since the check.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // Saved at once, since building the text may change errno. ENOTDIR counts as missing too:
        // in "a/b", a is then itself a file.
        int err = errno;
        result.missing = err == ENOENT || err == ENOTDIR;
        result.error = "can't open " + path + " (" + std::strerror(err) + ")";
        return -1;
    }
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        result.not_regular = true;
        result.error = not_regular_text(path, st.st_mode);
        close(fd);
        return -1;
    }
    return fd;
}

// Fills bytes with the whole file or leaves it empty, never with a part. One body serves strings
// and byte vectors, which share clear, resize and data.
template <typename Bytes>
FileRead read_into(const std::string& path, std::uint64_t max_bytes, Bytes& bytes) {
    FileRead result;
    bytes.clear();
    struct stat st {};
    int fd = open_checked(path, result, st);
    if (fd < 0) return result;
    const std::string too_large = path + " is larger than " + std::to_string(max_bytes) + " bytes";
    // Refuses by the stated size before reserving memory for it.
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
        close(fd);
        result.error = too_large;
        return result;
    }
    // The size is only a hint (the file may change while it is read): read until the end, but never
    // past the bound.
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t have = 0;
    for (;;) {
        if (have == bytes.size()) {
            if (have > max_bytes) {
                result.error = too_large;
                break;
            }
            // Asks for one byte more than allowed, to tell a full file from one too large. With a
            // bound of 100 and 100 bytes read, it grows by 1: an end of file there is a success,
            // another byte makes 101 and fails.
            bytes.resize(have + static_cast<size_t>(std::min<std::uint64_t>(max_bytes - have + 1, 65536)));
        }
        ssize_t n = read(fd, reinterpret_cast<char*>(bytes.data()) + have, bytes.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            result.error = "can't read " + path + " (" + std::strerror(errno) + ")";
            break;
        }
        if (n == 0) break;
        have += static_cast<size_t>(n);
    }
    close(fd);
    if (result) bytes.resize(have);
    else bytes.clear();
    return result;
}

}  // namespace

FileRead read_regular_file(const std::string& path, std::uint64_t max_bytes, std::string& bytes) {
    return read_into(path, max_bytes, bytes);
}

FileRead read_regular_file(const std::string& path, std::uint64_t max_bytes, std::vector<std::uint8_t>& bytes) {
    return read_into(path, max_bytes, bytes);
}

// The stream takes over the descriptor, and the caller ends both with fclose. On failure the
// result is null, with error set and nothing left open.
std::FILE* open_regular_file(const std::string& path, std::string& error) {
    FileRead result;
    struct stat st {};
    int fd = open_checked(path, result, st);
    if (fd < 0) {
        error = result.error;
        return nullptr;
    }
    std::FILE* f = fdopen(fd, "rb");
    if (!f) {
        error = "can't open " + path + " (" + std::strerror(errno) + ")";
        close(fd);
    }
    return f;
}

// Tells only about the kind of file: a path that is missing or can't be opened gives an empty text
// as well.
std::string not_a_regular_file(const std::string& path) {
    FileRead result;
    struct stat st {};
    int fd = open_checked(path, result, st);
    if (fd >= 0) close(fd);
    return result.not_regular ? result.error : std::string();
}

namespace {

FileWrite write_failed(const char* what, int err) { return {errno_text(what, err), err}; }

}  // namespace

// Writes head and then body as one file. Readers of the path see the old content or the new, never
// a mixture, and a failure before the rename leaves the old file as it was.
FileWrite replace_file(const std::string& path, std::string_view head, std::string_view body) {
    size_t slash = path.rfind('/');
    // The folder is needed for the sync at the end: "d/x" gives "d", "/x" gives "/", and a bare
    // "x" gives ".".
    std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);

    // A name of our own beside the target, so the rename stays inside one file system.
    std::random_device rd;
    std::string tmp = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "." + base +
                      ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(rd() & 0xFFFFFF);
    // O_EXCL makes a name already in use an error, so the file written to and perhaps unlinked
    // below is one created here.
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return write_failed("can't create a file in that folder", errno);

    // Both pieces in one system call where the system takes them whole; a short write goes on
    // from where it stopped.
    iovec parts[2] = {{const_cast<char*>(head.data()), head.size()}, {const_cast<char*>(body.data()), body.size()}};
    iovec* part = parts;
    int count = 2;
    while (count > 0 && part->iov_len == 0) ++part, --count;
    while (count > 0) {
        ssize_t w = writev(fd, part, count);
        if (w < 0 && errno == EINTR) continue;
        // Empty pieces are skipped before each call, so a result of 0 means no progress and is
        // reported as a full drive.
        if (w <= 0) {
            int err = w < 0 ? errno : ENOSPC;
            close(fd);
            unlink(tmp.c_str());
            return write_failed("couldn't write the file (is the drive full?)", err);
        }
        size_t done = static_cast<size_t>(w);
        while (count > 0 && done >= part->iov_len) done -= part->iov_len, ++part, --count;
        // With a head of 10 bytes, a body of 100 and 30 written, the head is dropped and the body
        // goes on 20 bytes in, with 80 left.
        if (count > 0) {
            part->iov_base = static_cast<char*>(part->iov_base) + done;
            part->iov_len -= done;
        }
    }
    // Must come before the rename; otherwise a power cut could leave the new name pointing at data
    // that never reached the drive.
    if (fsync(fd) != 0) {
        int err = errno;
        close(fd);
        unlink(tmp.c_str());
        return write_failed("couldn't write the file to the drive", err);
    }
    // Some file systems report a write error only here, so the target isn't replaced until the
    // close has succeeded.
    if (close(fd) != 0) {
        int err = errno;
        unlink(tmp.c_str());
        return write_failed("couldn't write the file to the drive", err);
    }
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        unlink(tmp.c_str());
        return write_failed("couldn't put the new file in place", err);
    }
    // Make the rename itself durable.
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A failure here isn't reported, since the new file is already in place.
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return {};
}

std::string replace_file(const std::string& path, std::string_view bytes) {
    return replace_file(path, bytes, {}).error;
}

void prefault_for_reading(const void* data, std::uint64_t size) {
    if (size == 0) return;
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    // madvise needs a page-aligned start. With 4096-byte pages, data at 0x1234 and a size of
    // 0x2000, from is 0x1000 and to is 0x3234.
    const uintptr_t from = reinterpret_cast<uintptr_t>(data) & ~(page - 1);
    const uintptr_t to = reinterpret_cast<uintptr_t>(data) + size;
#ifdef MADV_POPULATE_READ
    if (madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_READ) == 0) return;
#endif
    // An older kernel: a read of each page does it.
    volatile const char* p = static_cast<const char*>(data);
    // The first step goes to the next page boundary and the later ones go page by page: 0x1234,
    // 0x2000 and 0x3000 in that example. The volatile pointer keeps the unused reads from being
    // dropped.
    for (uintptr_t a = reinterpret_cast<uintptr_t>(data); a < to; a = (a & ~(page - 1)) + page)
        (void)p[a - reinterpret_cast<uintptr_t>(data)];
}

std::string local_time_text(const char* format, std::time_t when) {
    std::tm tm{};
    localtime_r(&when, &tm);
    char buf[128];
    // A text that doesn't fit in the buffer makes strftime return 0, and the result is empty.
    size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

std::string local_time_text(const char* format) { return local_time_text(format, std::time(nullptr)); }

// Seconds east of UTC, so 3600 for one hour ahead. It depends on the moment asked about, because
// daylight saving time shifts it.
long utc_offset_seconds(std::time_t when) {
    std::tm tm{};
    localtime_r(&when, &tm);
    return tm.tm_gmtoff;
}

// Adds up file lengths, not the space taken on the drive, and doesn't go into subfolders. A folder
// that can't be opened counts as 0.
std::uint64_t regular_files_size(const std::string& folder) {
    DIR* d = opendir(folder.c_str());
    if (!d) return 0;
    std::uint64_t bytes = 0;
    while (const dirent* e = readdir(d)) {
        // The entry's own type spares a stat of the folders and of "." and "..".
        if (e->d_type == DT_DIR) continue;
        struct stat st;
        // Links are followed, so a link to a regular file adds its target's length. An entry that
        // can't be examined, such as one deleted meanwhile, is left out.
        if (fstatat(dirfd(d), e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode)) bytes += std::uint64_t(st.st_size);
    }
    closedir(d);
    return bytes;
}

}  // namespace platform
