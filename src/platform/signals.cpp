/*
 * Sets one handler for the fatal signals and gives it the means to describe the signal and then
 * end the process. Installation comes first; inside the handler, the look-ups work from constants
 * and the context it was given. die_of_signal comes last, since it puts the default action back
 * and doesn't return.
 */
#include "platform/signals.hpp"

#include "platform/thread.hpp"

#include <sys/prctl.h>
#include <ucontext.h>
#include <unistd.h>

namespace platform {

static constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};

bool install_fatal_signal_handler(FatalSignalHandler handler) {
    // Covers the calling thread only, as signal stacks are per thread. After a stack overflow the
    // handler has no room to run without one.
    ensure_signal_stack();
    bool ok = true;
    for (int sig : kFatalSignals) {
        struct sigaction sa {};
        sa.sa_sigaction = handler;
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&sa.sa_mask);
        // A refusal doesn't stop the remaining signals from being installed; it only makes the
        // result false.
        if (sigaction(sig, &sa, nullptr) != 0) ok = false;
    }
    return ok;
}

void ignore_file_size_signal() {
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGXFSZ, &sa, nullptr);
}

const char* signal_name(int sig) {
    switch (sig) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGILL: return "SIGILL";
        case SIGFPE: return "SIGFPE";
        case SIGABRT: return "SIGABRT";
        case SIGTRAP: return "SIGTRAP";
        case SIGSYS: return "SIGSYS";
        default: return "a signal";
    }
}

const char* signal_meaning(int sig) {
    switch (sig) {
        case SIGSEGV:
        case SIGBUS: return " (a bad memory access)";
        case SIGILL: return " (an instruction the processor doesn't know)";
        case SIGFPE: return " (an arithmetic fault, such as a division by zero)";
        case SIGABRT: return " (the program aborted itself)";
        case SIGTRAP: return " (a breakpoint or trap)";
        case SIGSYS: return " (a system call the system refused)";
        default: return "";
    }
}

uintptr_t interrupted_pc(const void* context) {
#if defined(__x86_64__)
    // The register is read on x86-64 only; elsewhere, or with a null context, the answer is 0.
    if (context) return static_cast<uintptr_t>(static_cast<const ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#endif
    (void)context;
    return 0;
}

uintptr_t interrupted_sp(const void* context) {
#if defined(__x86_64__)
    if (context) return static_cast<uintptr_t>(static_cast<const ucontext_t*>(context)->uc_mcontext.gregs[REG_RSP]);
#endif
    (void)context;
    return 0;
}

void forbid_core_file() { prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

void die_of_signal(int sig) {
    forbid_core_file();
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    // A signal is blocked while its own handler runs, so without this raise would only leave it
    // pending.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    // Reached only if raise didn't end the process; SIGSEGV (11) gives 139.
    _exit(128 + sig);
}

}  // namespace platform
