#include "platform/thread.hpp"

#include <atomic>
#include <csignal>
#include <cstring>

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

void set_system_thread_name(std::string_view name) {
    char buf[16];
    size_t n = name.size() < 15 ? name.size() : 15;
    // Don't leave half of a multi-byte character at the end.
    if (n < name.size())
        while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
    std::memcpy(buf, name.data(), n);
    buf[n] = 0;
    pthread_setname_np(pthread_self(), buf);
}

uint32_t current_thread_id() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

const char* lower_this_thread_priority() {
    // Both are per thread on Linux: the policy through pthread, the nice value by the thread's id.
    sched_param none{};
    if (pthread_setschedparam(pthread_self(), SCHED_IDLE, &none) == 0) return "SCHED_IDLE";
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(current_thread_id()), 19) == 0) return "nice 19";
    return "normal priority";
}

namespace {

thread_local const char* this_thread_name = nullptr;

// The names in a table a signal handler may read: a slot is taken once per thread id and never
// freed (names live to the end: exit handlers may still name).
constexpr int kNameSlots = 4096;
std::atomic<uint32_t> slot_ids[kNameSlots];
std::atomic<const char*> slot_names[kNameSlots];

void put_in_slots(uint32_t id, const char* name) {
    for (int i = 0; i < kNameSlots; ++i) {
        uint32_t held = slot_ids[i].load(std::memory_order_acquire);
        if (held == 0 && slot_ids[i].compare_exchange_strong(held, id, std::memory_order_acq_rel)) held = id;
        if (held == id) {
            slot_names[i].store(name, std::memory_order_release);
            return;
        }
    }
}

}  // namespace

const char* registered_thread_name_of(uint32_t id) {
    for (int i = 0; i < kNameSlots; ++i) {
        const uint32_t held = slot_ids[i].load(std::memory_order_acquire);
        if (held == 0) break;
        if (held == id) return slot_names[i].load(std::memory_order_acquire);
    }
    return nullptr;
}

void register_thread_name(const char* name) {
    this_thread_name = name;
    put_in_slots(current_thread_id(), name);
}

const char* registered_thread_name() { return this_thread_name; }

std::vector<std::pair<uint32_t, const char*>> registered_thread_names() {
    std::vector<std::pair<uint32_t, const char*>> out;
    for (int i = 0; i < kNameSlots; ++i) {
        const uint32_t id = slot_ids[i].load(std::memory_order_acquire);
        if (id == 0) break;
        // (A slot just taken may not hold its name yet.)
        if (const char* name = slot_names[i].load(std::memory_order_acquire)) out.emplace_back(id, name);
    }
    return out;
}

namespace {

// The stack is large enough for the crash handler's backtrace and file writes.
constexpr size_t kSignalStackBytes = 64 * 1024;

struct SignalStack {
    void* base = nullptr;
    ~SignalStack() {
        if (!base) return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        munmap(base, kSignalStackBytes);
    }
};

thread_local SignalStack signal_stack;

}  // namespace

void name_this_thread(std::string_view system_name, const char* full_name) {
    set_system_thread_name(system_name);
    register_thread_name(full_name);
    ensure_signal_stack();
}

void ensure_signal_stack() {
    if (signal_stack.base) return;
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) && current.ss_sp) {
        // Someone (a sanitizer runtime, say) gave this thread one already: keep it.
        return;
    }
    void* mem = mmap(nullptr, kSignalStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) return;
    stack_t st{};
    st.ss_sp = mem;
    st.ss_size = kSignalStackBytes;
    if (sigaltstack(&st, nullptr) != 0) {
        munmap(mem, kSignalStackBytes);
        return;
    }
    signal_stack.base = mem;
}

}  // namespace platform
