/*
 * Looks up alsa-lib's handler setter at run time and installs a callback that prints or drops each
 * message, so the program needs no link-time tie to the library.
 */
#include "audio/alsa_messages.hpp"

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace audio {

namespace {

// alsa-lib's snd_lib_error_handler_t.
using ErrorHandler = void (*)(const char* file, int line, const char* function, int err, const char* format, ...);
using SetHandler = int (*)(ErrorHandler);

// The environment is read anew for each message. Text beyond 511 characters is cut off.
void to_detailed_log(const char* file, int line, const char* function, int err, const char* format, ...) {
    if (!std::getenv("QUARREND_NET_DEBUG")) return;
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The sign of err is dropped before the lookup, so -2 and 2 both end in the text for errno 2,
    // and 0 adds nothing.
    std::printf("alsa: %s:%d:(%s) %s%s%s\n", file ? file : "", line, function ? function : "", text,
                err ? ": " : "", err ? std::strerror(err < 0 ? -err : err) : "");
}

}  // namespace

void route_alsa_messages() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Kept loaded: the handler must outlive every use SDL makes of the library.
        void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_NODELETE);
        // The once flag is spent here too: a later call does not look for the library again.
        if (!alsa) return;
        if (auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler"))) set(to_detailed_log);
    });
}

}  // namespace audio
