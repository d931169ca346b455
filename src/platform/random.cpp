/*
 * Fills a buffer from getrandom, and turns to /dev/urandom for what is left when the kernel lacks
 * that call. Both loops move p on and shrink n by what came, so a short result just means another
 * round.
 */
#include "platform/random.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace platform {

static bool from_urandom(unsigned char* p, std::size_t n) {
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    while (n > 0) {
        ssize_t got = ::read(fd, p, n);
        if (got < 0 && errno == EINTR) continue;
        // End of file counts as failure too: going on with 0 bytes would loop for ever.
        if (got <= 0) {
            ::close(fd);
            return false;
        }
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    ::close(fd);
    return true;
}

void random_bytes(void* out, std::size_t n) {
    auto* p = static_cast<unsigned char*>(out);
    while (n > 0) {
        // getrandom gives at most 32 MiB a call and may be cut short by a signal.
        ssize_t got = ::getrandom(p, n, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            if (errno == ENOSYS && from_urandom(p, n)) return;
            std::fprintf(stderr, "quarrend: no random bytes from the system (errno %d)\n", errno);
            std::abort();
        }
        p += got;
        n -= static_cast<std::size_t>(got);
    }
}

}  // namespace platform
