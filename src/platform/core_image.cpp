/*
 * Builds the core file in two parts: stacks go out as soon as they are copied, and everything that
 * describes them goes out last, at offset 0. begin() reads the process's maps and reserves room
 * for the largest head the given number of threads could need. Each add_thread() then hands one
 * stack to the sink at the next page boundary after that room and notes where it went. finish()
 * lays out the ELF header, program headers and notes from those records. The state between the
 * calls lives in one CoreScratch with fixed arrays, so nothing here allocates except the string
 * sink and the heap scratch record.
 */
#include "platform/core_image.hpp"

#include "platform/signals.hpp"

#include <elf.h>
#include <fcntl.h>
#include <sys/procfs.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <asm/prctl.h>

#include <cerrno>
#include <cstring>

// glibc's name of the running program without its folder; finish() copies it into the process note
// without a system call.
extern char* program_invocation_short_name;

namespace platform {

namespace {

// Maps text beyond this is not read, so the mappings listed there are unknown to the image.
constexpr size_t kMapsBytes = 1024 * 1024;
// Holds the fullest case: 16384 ranges of 24 bytes are 384 KiB and their names at most 1 MiB,
// which leaves 128 KiB for headers and thread notes.
constexpr size_t kHeadBytes = 1536 * 1024;
constexpr size_t kAuxvBytes = 4096;
// The x86-64 System V ABI lets a leaf function keep data in the 128 bytes below the stack pointer,
// so they belong to the live stack.
constexpr uint64_t kRedZone = 128;
constexpr uint64_t kPage = 4096;

char auxv[kAuxvBytes];
size_t auxv_size = 0;

// Works for any non-zero a, not just powers of two: 5000 to 4096 gives 8192, and 4096 stays 4096.
uint64_t align_up(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

// One line of the maps: end is the first address past the range, and page_offset counts pages, not
// bytes. The name is a position in the maps text, not a copy, so that text must stay unchanged
// until finish() has run.
struct Mapping {
    uint64_t start, end, page_offset;
    bool readable;
    uint32_t name_at, name_len;  // in the maps text; 0 length: not a file
};

}  // namespace

// All the working memory of one image. Its size is fixed so that a crash handler needs no heap,
// and it is far too big to put on a stack.
struct CoreScratch {
    char maps[kMapsBytes];
    size_t maps_len = 0;
    Mapping mappings[16384];
    int mapping_count = 0;
    uint8_t head[kHeadBytes];
    CoreSink* sink = nullptr;
    uint64_t data_at = 0;    // where the next stack goes
    uint64_t head_cap = 0;   // bytes the head may take
    int most_threads = 0;
    int count = 0;
    // vaddr is where the stack lay in memory and offset where it went in the file. A size of 0
    // means no stack was saved, and finish() then gives the thread a note but no load segment.
    struct Thread {
        uint32_t tid;
        CoreRegisters regs;
        int signal;
        uint64_t vaddr, offset, size;
    } threads[kCoreThreads];
};

namespace {

// Leaves p on the first character that isn't a lower-case hex digit, so "1000-3000" gives 0x1000
// with p on the dash. Without digits the result is 0 and p doesn't move.
uint64_t parse_hex(const char*& p, const char* end) {
    uint64_t v = 0;
    for (; p < end; ++p) {
        const char c = *p;
        const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (d < 0) break;
        v = v << 4 | uint64_t(d);
    }
    return v;
}

// Passes leading blanks and then one word, and never runs beyond end.
void skip_field(const char*& p, const char* end) {
    while (p < end && *p == ' ') ++p;
    while (p < end && *p != ' ') ++p;
}

// Turns "1000-3000 r--p 00002000 08:01 42 /bin/a" into start 0x1000, end 0x3000, readable, page
// offset 2 and the name "/bin/a". Mappings without a file are kept too, because add_thread() looks
// for stacks among them.
void parse_maps(CoreScratch& s) {
    const char* p = s.maps;
    const char* end = s.maps + s.maps_len;
    s.mapping_count = 0;
    while (p < end && s.mapping_count < int(sizeof s.mappings / sizeof *s.mappings)) {
        const char* line_end = p;
        while (line_end < end && *line_end != '\n') ++line_end;
        Mapping m{};
        const char* q = p;
        m.start = parse_hex(q, line_end);
        if (q < line_end && *q == '-') ++q;
        m.end = parse_hex(q, line_end);
        while (q < line_end && *q == ' ') ++q;
        // Only looks at the first permission letter; q must stay on the field for skip_field to
        // pass it whole.
        m.readable = q < line_end && *q == 'r';
        skip_field(q, line_end);  // perms
        while (q < line_end && *q == ' ') ++q;
        m.page_offset = parse_hex(q, line_end) / kPage;
        skip_field(q, line_end);  // dev
        skip_field(q, line_end);  // inode
        while (q < line_end && *q == ' ') ++q;
        // Names such as [stack] don't begin with a slash and so count as no file.
        if (q < line_end && *q == '/') {
            m.name_at = uint32_t(q - s.maps);
            m.name_len = uint32_t(line_end - q);
            // A deleted file keeps its old name with " (deleted)": gdb can't use it either way.
        }
        s.mappings[s.mapping_count++] = m;
        p = line_end < end ? line_end + 1 : end;
    }
}

// The NT_FILE note's description: count, page size, the ranges, then the names.
size_t nt_file_size(const CoreScratch& s) {
    // 16 bytes for the count and page size, then three 8-byte words and a terminated name for each
    // file. A single "/bin/a" makes 16 + 24 + 7 = 47.
    size_t n = 16;
    for (int i = 0; i < s.mapping_count; ++i)
        if (s.mappings[i].name_len) n += 24 + s.mappings[i].name_len + 1;
    return n;
}

// Note header, the name "CORE" padded to 8 bytes, and the description padded to 4: a description
// of 47 bytes takes 12 + 8 + 48 = 68. It must match what note_head, put and pad4 write together,
// since finish() states the notes' size before writing them.
size_t note_size(size_t desc) { return sizeof(Elf64_Nhdr) + 8 + align_up(desc, 4); }

// Appends to a fixed buffer and drops what doesn't fit instead of running over. len is also the
// offset in the file, because the head starts at 0; pad4 relies on that.
struct Writer {
    uint8_t* buf;
    size_t cap, len = 0;
    void put(const void* p, size_t n) {
        if (len + n > cap) n = len < cap ? cap - len : 0;
        std::memcpy(buf + len, p, n);
        len += n;
    }
    void zeros(size_t n) {
        while (n--) {
            if (len < cap) buf[len] = 0;
            ++len;
        }
    }
    void u64(uint64_t v) { put(&v, 8); }
    void note_head(uint32_t type, size_t desc) {
        // The name length of 5 counts the terminator but not the padding that follows it.
        Elf64_Nhdr h{5, uint32_t(desc), type};
        put(&h, sizeof h);
        put("CORE\0\0\0\0", 8);
    }
    void pad4() { zeros(align_up(len, 4) - len); }
};

// Files in /proc don't tell their size, so this reads until the end or until the buffer is full.
// -1 means only that the open failed, and len is then untouched; a failed read keeps what came
// before it.
int read_file(const char* path, char* buf, size_t cap, size_t& len) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    len = 0;
    while (len < cap) {
        const ssize_t n = ::read(fd, buf + len, cap - len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        len += size_t(n);
    }
    ::close(fd);
    return 0;
}

// Another thread's stack is live memory that the sanitizers don't know we may read.
// Byte by byte through a volatile pointer, so that no memcpy (which a sanitizer checks) stands in.
__attribute__((no_sanitize("address", "thread"))) void copy_bytes(char* to, const char* from, size_t n) {
    const volatile char* f = from;
    for (size_t i = 0; i < n; ++i) to[i] = f[i];
}

}  // namespace

void core_registers_from_context(const void* context, CoreRegisters& out) {
    out = CoreRegisters{};
#if defined(__x86_64__)
    if (!context) return;
    const greg_t* g = static_cast<const ucontext_t*>(context)->uc_mcontext.gregs;
    // user_regs_struct: r15 r14 r13 r12 rbp rbx r11 r10 r9 r8 rax rcx rdx rsi rdi orig_rax rip cs
    // eflags rsp ss fs_base gs_base ds es fs gs.
    const int order[] = {REG_R15, REG_R14, REG_R13, REG_R12, REG_RBP, REG_RBX, REG_R11, REG_R10,
                         REG_R9,  REG_R8,  REG_RAX, REG_RCX, REG_RDX, REG_RSI, REG_RDI};
    // The signal context keeps its registers in another order than user_regs_struct, hence the
    // table.
    for (int i = 0; i < 15; ++i) out.words[i] = uint64_t(g[order[i]]);
    out.words[15] = ~uint64_t{0};  // orig_rax: not in a system call
    out.words[16] = uint64_t(g[REG_RIP]);
    const uint64_t csgsfs = uint64_t(g[REG_CSGSFS]);
    // The context packs several segment registers into one word with cs in the low 16 bits:
    // 0x002b000000000033 gives 0x33.
    out.words[17] = csgsfs & 0xFFFF;
    out.words[18] = uint64_t(g[REG_EFL]);
    out.words[19] = uint64_t(g[REG_RSP]);
    out.words[20] = 0x2b;  // the user data segment
    unsigned long fs_base = 0;
    // The context has no fs_base, so the kernel is asked for the calling thread's. Debuggers need
    // it to find thread-local variables.
    syscall(SYS_arch_prctl, ARCH_GET_FS, &fs_base);
    out.words[21] = fs_base;
#else
    (void)context;
#endif
}

void prepare_core_image() {
    // After a failure the size is still 0, so the call in begin() tries again.
    if (auxv_size == 0) read_file("/proc/self/auxv", auxv, sizeof auxv, auxv_size);
}

void FdCoreSink::put(uint64_t offset, const void* bytes, size_t n) {
    const char* p = static_cast<const char*>(bytes);
    while (n > 0) {
        // The system call itself: a sanitizer's pwrite would check other threads' live stacks.
        const ssize_t w = ssize_t(syscall(SYS_pwrite64, fd_, p, n, off_t(offset)));
        if (w < 0 && errno == EINTR) continue;
        // A range that runs into unmapped memory is first written short, and the next round then
        // fails and ends the loop.
        if (w <= 0) return;  // EFAULT for an unmapped part: the rest stays zeros
        p += w;
        offset += uint64_t(w);
        n -= size_t(w);
    }
}

void StringCoreSink::put(uint64_t offset, const void* from, size_t n) {
    // Growing the string fills the gap before offset with zeros, as a hole in a file would read.
    if (bytes.size() < offset + n) bytes.resize(offset + n);
    copy_bytes(bytes.data() + offset, static_cast<const char*>(from), n);
}

bool CoreImage::begin(CoreSink& sink, int threads) {
    prepare_core_image();  // open and read only: also safe on a crash
    s_.sink = &sink;
    s_.count = 0;
    // Keeps the count within 1 to kCoreThreads: 0 becomes 1, and 100 becomes 64.
    s_.most_threads = threads < 1 ? 1 : threads > kCoreThreads ? kCoreThreads : threads;
    if (read_file("/proc/self/maps", s_.maps, sizeof s_.maps, s_.maps_len) != 0) return false;
    parse_maps(s_);
    const size_t notes = size_t(s_.most_threads) * note_size(sizeof(prstatus_t)) + note_size(sizeof(prpsinfo_t)) +
                         note_size(auxv_size) + note_size(nt_file_size(s_));
    // An upper bound, with one program header for the notes and one for each thread. Fewer threads
    // or missing stacks only shrink the head, so it can't reach the first stack.
    s_.head_cap = sizeof(Elf64_Ehdr) + (1 + uint64_t(s_.most_threads)) * sizeof(Elf64_Phdr) + notes;
    if (s_.head_cap > kHeadBytes) return false;
    s_.data_at = align_up(s_.head_cap, kPage);
    return true;
}

int CoreImage::threads() const { return s_.count; }

bool CoreImage::add_thread(uint32_t tid, const CoreRegisters& regs, int signal) {
    if (s_.count >= s_.most_threads) return false;
    CoreScratch::Thread& t = s_.threads[s_.count];
    t.tid = tid;
    t.regs = regs;
    t.signal = signal;
    t.vaddr = t.offset = t.size = 0;
    // Counted before the stack is looked up, so a thread whose stack can't be saved still gets its
    // registers into the image.
    s_.count += 1;
    const uint64_t sp = regs.words[19];
    for (int i = 0; i < s_.mapping_count; ++i) {
        const Mapping& m = s_.mappings[i];
        if (sp < m.start || sp >= m.end || !m.readable) continue;
        // The comparison keeps the red zone from reaching below the mapping: with start 0x7000, a
        // stack pointer of 0x7050 begins at 0x7000, while 0x7108 begins at 0x7088, rounded down to
        // 0x7080.
        uint64_t from = sp >= m.start + kRedZone ? sp - kRedZone : m.start;
        from &= ~uint64_t{15};
        if (from < m.start) from = m.start;
        uint64_t to = from + kCoreStackBytes < m.end ? from + kCoreStackBytes : m.end;
        // The last stack that fits is cut at its high end, which keeps the innermost frames: with
        // 64 KiB left of the total, a 256 KiB stack is saved as 64 KiB.
        if (s_.data_at + (to - from) > kCoreMostBytes) {
            if (s_.data_at >= kCoreMostBytes) return false;
            to = from + (kCoreMostBytes - s_.data_at);
        }
        t.vaddr = from;
        t.offset = s_.data_at;
        t.size = to - from;
        s_.sink->put(t.offset, reinterpret_cast<const void*>(from), size_t(t.size));
        s_.data_at = align_up(s_.data_at + t.size, kPage);
        return true;
    }
    return false;
}

// Runs after the last add_thread(), since the program headers need each stack's final place and
// size.
void CoreImage::finish() {
    Writer w{s_.head, kHeadBytes};
    int loads = 0;
    for (int i = 0; i < s_.count; ++i)
        if (s_.threads[i].size) ++loads;
    Elf64_Ehdr e{};
    std::memcpy(e.e_ident, ELFMAG, SELFMAG);
    e.e_ident[EI_CLASS] = ELFCLASS64;
    e.e_ident[EI_DATA] = ELFDATA2LSB;
    e.e_ident[EI_VERSION] = EV_CURRENT;
    e.e_ident[EI_OSABI] = ELFOSABI_NONE;
    e.e_type = ET_CORE;
    e.e_machine = EM_X86_64;
    e.e_version = EV_CURRENT;
    e.e_phoff = sizeof e;
    e.e_ehsize = sizeof e;
    e.e_phentsize = sizeof(Elf64_Phdr);
    e.e_phnum = uint16_t(1 + loads);
    w.put(&e, sizeof e);

    // Counts stacks, not threads: three threads with two stacks put the notes at 64 + 3 * 56 =
    // 232.
    const uint64_t notes_at = sizeof e + (1 + uint64_t(loads)) * sizeof(Elf64_Phdr);
    const size_t file_desc = nt_file_size(s_);
    const uint64_t notes_size = uint64_t(s_.count) * note_size(sizeof(prstatus_t)) + note_size(sizeof(prpsinfo_t)) +
                                note_size(auxv_size) + note_size(file_desc);
    Elf64_Phdr note{};
    note.p_type = PT_NOTE;
    note.p_offset = notes_at;
    note.p_filesz = notes_size;
    note.p_align = 4;
    w.put(&note, sizeof note);
    for (int i = 0; i < s_.count; ++i) {
        const CoreScratch::Thread& t = s_.threads[i];
        if (!t.size) continue;
        Elf64_Phdr load{};
        load.p_type = PT_LOAD;
        load.p_flags = PF_R | PF_W;
        load.p_offset = t.offset;
        load.p_vaddr = t.vaddr;
        load.p_filesz = t.size;
        load.p_memsz = t.size;
        // The file offset is page-aligned but the address only to 16 bytes; an alignment of 1 asks
        // for no match between them.
        load.p_align = 1;
        w.put(&load, sizeof load);
    }

    const pid_t pid = getpid();
    bool first = true;
    // One thread's note. pr_pid carries the thread's id, which is how a debugger tells threads
    // apart; the other ids are the process's.
    auto put_status = [&](const CoreScratch::Thread& t) {
        prstatus_t st{};
        st.pr_info.si_signo = t.signal;
        st.pr_cursig = short(t.signal);
        st.pr_pid = pid_t(t.tid);
        st.pr_ppid = getppid();
        st.pr_pgrp = getpgrp();
        st.pr_sid = getsid(0);
        static_assert(sizeof st.pr_reg == sizeof t.regs.words);
        std::memcpy(&st.pr_reg, t.regs.words, sizeof st.pr_reg);
        w.note_head(NT_PRSTATUS, sizeof st);
        w.put(&st, sizeof st);
        w.pad4();
    };
    for (int i = 0; i < s_.count; ++i) {
        put_status(s_.threads[i]);
        if (!first) continue;
        first = false;
        // After the first thread, as the kernel writes them: the process, its auxv and its files.
        prpsinfo_t ps{};
        ps.pr_state = 0;
        ps.pr_sname = 'R';
        ps.pr_pid = pid;
        ps.pr_ppid = getppid();
        ps.pr_pgrp = getpgrp();
        ps.pr_sid = getsid(0);
        ps.pr_uid = getuid();
        ps.pr_gid = getgid();
        const char* name = program_invocation_short_name ? program_invocation_short_name : "";
        // The structure starts zeroed and the last byte is never written, so a long name is cut
        // but still ends in a zero.
        std::strncpy(ps.pr_fname, name, sizeof ps.pr_fname - 1);
        std::strncpy(ps.pr_psargs, name, sizeof ps.pr_psargs - 1);
        w.note_head(NT_PRPSINFO, sizeof ps);
        w.put(&ps, sizeof ps);
        w.pad4();
        w.note_head(NT_AUXV, auxv_size);
        w.put(auxv, auxv_size);
        w.pad4();
        w.note_head(NT_FILE, file_desc);
        uint64_t files = 0;
        for (int m = 0; m < s_.mapping_count; ++m) files += s_.mappings[m].name_len ? 1 : 0;
        w.u64(files);
        w.u64(kPage);
        for (int m = 0; m < s_.mapping_count; ++m) {
            const Mapping& map = s_.mappings[m];
            if (!map.name_len) continue;
            w.u64(map.start);
            w.u64(map.end);
            w.u64(map.page_offset);
        }
        // A second pass with the same filter, because the names follow all the ranges and are
        // matched to them by order alone.
        for (int m = 0; m < s_.mapping_count; ++m) {
            const Mapping& map = s_.mappings[m];
            if (!map.name_len) continue;
            w.put(s_.maps + map.name_at, map.name_len);
            w.zeros(1);
        }
        w.pad4();
    }
    s_.sink->put(0, s_.head, w.len < kHeadBytes ? w.len : kHeadBytes);
}

// Without parentheses the large arrays stay unset, while the counters start at 0; begin() fills
// the arrays before they are read.
CoreScratch* new_core_scratch() { return new CoreScratch; }
void delete_core_scratch(CoreScratch* scratch) { delete scratch; }

namespace {
CoreScratch crash_scratch;  // zeros in the program's image: nothing to construct on a crash
}  // namespace

// The same record each time, so only one image can be built in it at once.
CoreScratch& crash_core_scratch() { return crash_scratch; }

}  // namespace platform
