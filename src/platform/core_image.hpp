// A stacks-only memory image of this process, as an ELF core file that gdb reads: every thread's
// registers (NT_PRSTATUS, the first thread's first), the process (NT_PRPSINFO), the auxiliary
// vector read at preparation (NT_AUXV) and the mapped files (NT_FILE, from /proc/self/maps), and
// one load segment per thread holding its stack from the stack pointer less the red zone, up to
// 256 KiB, within its mapping. Nothing else of memory: no heap, no data. 16 MiB at most.
//
// The writer keeps everything in a scratch record the caller owns (a static one on a crash) and
// hands the bytes to a sink at their offsets, so that the crash handler can write the file with
// pwrite without allocating; the watchdog builds it in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

inline constexpr int kCoreRegisters = 27;  // the kernel's user_regs_struct, in its order
inline constexpr int kCoreThreads = 64;
inline constexpr uint64_t kCoreStackBytes = 256 * 1024;
inline constexpr uint64_t kCoreMostBytes = 16u << 20;

struct CoreRegisters {
    uint64_t words[kCoreRegisters] = {};
};

// The registers as a signal's context holds them; fs_base is the calling thread's (call it on the
// thread the context belongs to). Async-signal-safe.
void core_registers_from_context(const void* context, CoreRegisters& out);

// Reads the auxiliary vector, once; call it before a crash can come.
void prepare_core_image();

class CoreSink {
public:
    virtual ~CoreSink() = default;
    // Bytes at an offset of the file; from memory that may be unreadable in parts (a write from
    // an unmapped range fails, which leaves zeros there).
    virtual void put(uint64_t offset, const void* bytes, size_t n) = 0;
};

// pwrite to a file. Async-signal-safe.
class FdCoreSink final : public CoreSink {
public:
    explicit FdCoreSink(int fd) : fd_(fd) {}
    void put(uint64_t offset, const void* bytes, size_t n) override;

private:
    int fd_;
};

// Into a string (not for a signal handler).
class StringCoreSink final : public CoreSink {
public:
    void put(uint64_t offset, const void* bytes, size_t n) override;
    std::string bytes;
};

struct CoreScratch;

// begin: reads the map, sizes the head for up to `threads` threads (at most kCoreThreads); false
// when the map can't be read. add_thread: writes the thread's stack now (the thread must stand
// still meanwhile); false when no more fit or its stack isn't mapped. finish: writes the head.
// All async-signal-safe with an FdCoreSink.
class CoreImage {
public:
    explicit CoreImage(CoreScratch& scratch) : s_(scratch) {}
    bool begin(CoreSink& sink, int threads);
    bool add_thread(uint32_t tid, const CoreRegisters& regs, int signal);
    void finish();
    int threads() const;

private:
    CoreScratch& s_;
};

// A scratch record on the heap, for callers outside a signal handler (about 3 MiB).
CoreScratch* new_core_scratch();
void delete_core_scratch(CoreScratch* scratch);
// The crash handler's own, static.
CoreScratch& crash_core_scratch();

}  // namespace platform
