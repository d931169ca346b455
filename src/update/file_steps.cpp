// The durable file steps: see file_steps.hpp.
#include "update/file_steps.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace net::install {

EntryId entry_id(const std::filesystem::path& path) {
    struct stat st {};
    // Any failure of lstat, not just a missing entry, gives the id 0:0, so callers see an entry
    // they can't look at as absent.
    if (lstat(path.c_str(), &st) != 0) return {};
    return {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
}

std::string entry_id_text(const EntryId& id) { return std::to_string(id.device) + ":" + std::to_string(id.inode); }

bool read_entry_id(const std::string& text, EntryId& id) {
    unsigned long long device = 0, inode = 0;
    char end = 0;
    // The trailing %c catches leftovers: "12:34" fills two fields and passes, "12:34x" fills three
    // and "12" only one, and both are refused. On refusal id keeps its old value.
    if (std::sscanf(text.c_str(), "%llu:%llu%c", &device, &inode, &end) != 2) return false;
    id = {device, inode};
    return true;
}

namespace {

// The error number comes in as an argument, so it is read before the string building here could
// change errno.
std::string failed_move(const std::filesystem::path& source, int error) {
    return "couldn't move " + source.filename().string() + ": " + std::strerror(error);
}

}  // namespace

std::string exchange_entries(const std::filesystem::path& a, const std::filesystem::path& b) {
    if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return {};
    return failed_move(a, errno);
}

std::string move_no_replace(const std::filesystem::path& source, const std::filesystem::path& target) {
    if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return {};
    return failed_move(source, errno);
}

bool sync_folder(const std::filesystem::path& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = fsync(fd) == 0;
    close(fd);
    return synced;
}

std::string write_durably(const std::filesystem::path& path, const std::string& bytes, unsigned mode) {
    // The temporary file is a sibling of path, so the rename stays within one folder and replaces
    // the old file in one step: a reader finds the old bytes or the new ones, not a part.
    const std::filesystem::path temporary = path.string() + ".new";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode ? mode : 0644);
    if (fd < 0) return "couldn't write " + path.string() + ": " + std::strerror(errno);
    std::size_t done = 0;
    int error = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        // A write cut off by a signal is simply tried again. A write that takes 0 bytes counts as
        // EIO, since repeating it could loop without end.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        done += std::size_t(n);
    }
    // The mode given to open is narrowed by the umask and ignored when the ".new" file already
    // exists, so an asked-for mode is set again here exactly.
    if (!error && mode && fchmod(fd, mode) != 0) error = errno;
    // The bytes have to reach the disk before the rename; otherwise a power cut could leave the
    // final name on a file with missing contents.
    if (!error && fsync(fd) != 0) error = errno;
    if (close(fd) != 0 && !error) error = errno;
    if (!error && std::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (error) {
        unlink(temporary.c_str());
        return "couldn't write " + path.string() + ": " + std::strerror(error);
    }
    // The result isn't passed on: by now the new file is in place, and the empty return says only
    // that.
    sync_folder(path.parent_path());
    return {};
}

bool remove_durably(const std::filesystem::path& path) {
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return false;
    sync_folder(path.parent_path());
    return true;
}

}  // namespace net::install
