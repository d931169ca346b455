#include "platform/files.hpp"

#include <cerrno>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <unistd.h>

namespace platform {

std::string program_file() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    return std::string(buf, static_cast<size_t>(n));
}

std::string program_folder() {
    std::string file = program_file();
    size_t slash = file.rfind('/');
    if (slash == std::string::npos) return {};
    return file.substr(0, slash + 1);
}

static std::string errno_text(const char* what, int err) {
    return std::string(what) + " (" + std::strerror(err) + ", errno " + std::to_string(err) + ")";
}

std::string replace_file(const std::string& path, std::string_view bytes) {
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);

    // A name of our own beside the target, so the rename stays inside one file system.
    std::random_device rd;
    std::string tmp = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "." + base +
                      ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(rd() & 0xFFFFFF);
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return errno_text("can't create a file in that folder", errno);

    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t w = write(fd, p, left);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            int err = w < 0 ? errno : ENOSPC;
            close(fd);
            unlink(tmp.c_str());
            return errno_text("couldn't write the file (is the drive full?)", err);
        }
        p += w;
        left -= static_cast<size_t>(w);
    }
    if (fsync(fd) != 0) {
        int err = errno;
        close(fd);
        unlink(tmp.c_str());
        return errno_text("couldn't write the file to the drive", err);
    }
    if (close(fd) != 0) {
        int err = errno;
        unlink(tmp.c_str());
        return errno_text("couldn't write the file to the drive", err);
    }
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        unlink(tmp.c_str());
        return errno_text("couldn't put the new file in place", err);
    }
    // Make the rename itself durable.
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return {};
}

std::string local_time_text(const char* format, std::time_t when) {
    std::tm tm{};
    localtime_r(&when, &tm);
    char buf[128];
    size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

std::string local_time_text(const char* format) { return local_time_text(format, std::time(nullptr)); }

long utc_offset_seconds(std::time_t when) {
    std::tm tm{};
    localtime_r(&when, &tm);
    return tm.tm_gmtoff;
}

}  // namespace platform
