// The crash dump of this platform: a text report written with plain system
// calls into fixed buffers (see crash_trap.h for why).

#include <execinfo.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/bounded_text.h"
#include "platform/crash_context_posix.h"
#include "platform/crash_trap.h"

namespace {

// Upper bound on frames in the report, counting the fault address when it is put ahead of the
// unwound frames.
constexpr int kMaxFrames = 64;
constexpr size_t kModuleCapacity = 256;

using Line = CBoundedText<512>;

// One backtrace entry: the address, the path of the mapped file that holds it, and the base its
// offset counts from (0 prints the address itself as the offset).
struct Frame {
    uintptr_t address = 0;
    uintptr_t moduleBase = 0;  // what addr2line's offsets count from
    CBoundedText<kModuleCapacity> module;
};

// One report at a time: the trap lets only the first crashed thread in.
Frame g_frames[kMaxFrames];

// Loops because write may take only part of the buffer; an interrupted call is retried, while an
// error or a zero-byte write gives false with the rest unwritten.
bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// The newline is appended to the caller's line, so the line keeps it and must be cleared before
// reuse; a failed write is ignored.
void WriteLine(int fd, Line& line) {
    line.AppendChar('\n');
    WriteAll(fd, line.Text(), line.Size());
}

const char* SignalName(int signal) {
    switch (signal) {
        case SIGSEGV: return "SIGSEGV (invalid memory access)";
        case SIGBUS: return "SIGBUS (bus error)";
        case SIGFPE: return "SIGFPE (arithmetic fault)";
        case SIGILL: return "SIGILL (illegal instruction)";
        default: return "signal";
    }
}

// Non-positive codes mark a signal sent by a process rather than raised by a fault; a positive
// code not listed here gives an empty name, so the report line ends after the number.
const char* CodeName(int signal, int code) {
    if (code <= 0) return "sent by a process";
    switch (signal) {
        case SIGSEGV:
            if (code == SEGV_MAPERR) return "SEGV_MAPERR (address not mapped)";
            if (code == SEGV_ACCERR) return "SEGV_ACCERR (no access rights)";
            break;
        case SIGBUS:
            if (code == BUS_ADRALN) return "BUS_ADRALN (misaligned address)";
            if (code == BUS_ADRERR) return "BUS_ADRERR (no such physical address)";
            if (code == BUS_OBJERR) return "BUS_OBJERR (object error)";
            break;
        case SIGFPE:
            if (code == FPE_INTDIV) return "FPE_INTDIV (integer division by zero)";
            if (code == FPE_INTOVF) return "FPE_INTOVF (integer overflow)";
            if (code == FPE_FLTDIV) return "FPE_FLTDIV (floating-point division by zero)";
            break;
        case SIGILL:
            if (code == ILL_ILLOPC) return "ILL_ILLOPC (illegal opcode)";
            if (code == ILL_PRVOPC) return "ILL_PRVOPC (privileged opcode)";
            break;
    }
    return "";
}

// On any other architecture this gives 0, and WriteBacktrace then neither searches for nor
// prepends a fault address.
uintptr_t ProgramCounter(const void* machineContext) {
    const auto* context = static_cast<const ucontext_t*>(machineContext);
#if defined(__x86_64__)
    return static_cast<uintptr_t>(context->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return static_cast<uintptr_t>(context->uc_mcontext.pc);
#else
    (void)context;
    return 0;
#endif
}

// Writes the saved registers one per line: by name on x86-64, as x0 to x30, sp and pc on AArch64,
// each as 16 hex digits.
void WriteRegisters(int fd, const void* machineContext) {
    const auto* context = static_cast<const ucontext_t*>(machineContext);
    Line line("registers:");
    WriteLine(fd, line);
#if defined(__x86_64__)
    static constexpr struct {
        const char* name;
        int index;
    } kRegisters[] = {
        {"rax", REG_RAX}, {"rbx", REG_RBX}, {"rcx", REG_RCX}, {"rdx", REG_RDX},       {"rsi", REG_RSI},
        {"rdi", REG_RDI}, {"rbp", REG_RBP}, {"rsp", REG_RSP}, {"r8", REG_R8},         {"r9", REG_R9},
        {"r10", REG_R10}, {"r11", REG_R11}, {"r12", REG_R12}, {"r13", REG_R13},       {"r14", REG_R14},
        {"r15", REG_R15}, {"rip", REG_RIP}, {"eflags", REG_EFL}, {"trapno", REG_TRAPNO}, {"err", REG_ERR},
    };
    for (const auto& reg : kRegisters) {
        line.Clear();
        line.Append("  ").Append(reg.name).Append(" ");
        line.AppendHex(static_cast<uint64_t>(context->uc_mcontext.gregs[reg.index]), 16);
        WriteLine(fd, line);
    }
#elif defined(__aarch64__)
    for (int i = 0; i < 31; ++i) {
        line.Clear();
        line.Append("  x").AppendDecimal(static_cast<uint64_t>(i)).Append(" ");
        line.AppendHex(context->uc_mcontext.regs[i], 16);
        WriteLine(fd, line);
    }
    line.Clear();
    line.Append("  sp ").AppendHex(context->uc_mcontext.sp, 16);
    WriteLine(fd, line);
    line.Clear();
    line.Append("  pc ").AppendHex(context->uc_mcontext.pc, 16);
    WriteLine(fd, line);
#else
    (void)context;
    line.Clear();
    line.Append("  (not recorded on this machine)");
    WriteLine(fd, line);
#endif
}

// Reads a text file line by line through a fixed buffer; longer lines are
// cut.
class CLineReader {
public:
    explicit CLineReader(const char* path) : m_fd(open(path, O_RDONLY | O_CLOEXEC)) {}
    ~CLineReader() {
        if (m_fd >= 0) close(m_fd);
    }
    // Refills the 4096-byte buffer with read whenever it runs dry, and an interrupted read is
    // retried; at end of file or on an error it returns true once more only if an unterminated
    // last line is pending, and a file that could not be opened reads as empty.
    bool Next(Line& line) {
        line.Clear();
        for (;;) {
            if (m_next == m_end) {
                if (m_fd < 0) return false;
                ssize_t count = read(m_fd, m_buffer, sizeof m_buffer);
                if (count < 0 && errno == EINTR) continue;
                if (count <= 0) return !line.Empty();
                m_next = 0;
                m_end = static_cast<size_t>(count);
            }
            const char c = m_buffer[m_next++];
            if (c == '\n') return true;
            line.AppendChar(c);
        }
    }

private:
    int m_fd;
    char m_buffer[4096];
    size_t m_next = 0;
    size_t m_end = 0;
};

// Takes lowercase hex digits, as /proc/self/maps writes them, and leaves text on the first other
// character for the caller to check or skip; no digits gives 0.
uintptr_t ParseHex(const char*& text) {
    uintptr_t value = 0;
    for (;; ++text) {
        const char c = *text;
        if (c >= '0' && c <= '9') value = value * 16 + static_cast<uintptr_t>(c - '0');
        else if (c >= 'a' && c <= 'f') value = value * 16 + static_cast<uintptr_t>(c - 'a' + 10);
        else return value;
    }
}

bool SameText(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

// When text already sits on blanks, only those are skipped, which is how the field after a
// ParseHex stop is reached.
void SkipField(const char*& text) {
    while (*text && *text != ' ') ++text;
    while (*text == ' ') ++text;
}

// Whether the module mapped at base is a position-independent one, whose
// addresses addr2line counts from its load address (an executable built
// without PIE is counted from 0).
bool IsRelocated(uintptr_t base) {
    // The caller must know the mapping at base is readable, because the header bytes are read
    // straight from memory.
    const unsigned char* header = reinterpret_cast<const unsigned char*>(base);
    // e_type sits at offset 16; ET_DYN is 3 (both byte orders: the high byte is 0).
    return header[0] == 0x7f && header[1] == 'E' && (header[16] == 3 || header[17] == 3);
}

// Names the module of every frame from the memory map: a mapping with file
// offset 0 starts a module, its later mappings belong to it.
void FindModules(int frameCount) {
    CLineReader maps("/proc/self/maps");
    Line line;
    uintptr_t base = 0;
    bool baseReadable = false;
    CBoundedText<kModuleCapacity> baseModule;
    // Each frame inside a mapping's range gets that mapping's path; a frame in no file-backed
    // mapping keeps an empty module and prints as ?.
    while (maps.Next(line)) {
        // start-end perms offset dev inode path
        const char* text = line.Text();
        const uintptr_t start = ParseHex(text);
        if (*text++ != '-') continue;
        const uintptr_t end = ParseHex(text);
        SkipField(text);
        const bool readable = text[0] == 'r';
        SkipField(text);
        const uintptr_t offset = ParseHex(text);
        // These three calls step past the blank after the offset, the device field, and the inode
        // with its padding, leaving text on the path.
        SkipField(text);
        SkipField(text);
        SkipField(text);
        const char* path = text;
        // Anonymous and bracketed mappings have no file path and are skipped, also as module
        // starts.
        if (*path != '/') continue;
        if (offset == 0) {
            base = start;
            baseReadable = readable;
            baseModule.Clear();
            baseModule.Append(path);
        }
        for (int i = 0; i < frameCount; ++i) {
            Frame& frame = g_frames[i];
            if (frame.address < start || frame.address >= end) continue;
            frame.module.Clear();
            frame.module.Append(path);
            const bool sameModule = SameText(baseModule.Text(), path);
            // The base is used only when this mapping's file matches the last offset-0 mapping and
            // that mapping is readable, since IsRelocated reads its header; otherwise the base is
            // 0 and the offset is the address itself.
            frame.moduleBase = sameModule && baseReadable && IsRelocated(base) ? base : 0;
        }
    }
}

void WriteBacktrace(int fd, const CrashContext& context) {
    void* raw[kMaxFrames];
    const int unwound = backtrace(raw, kMaxFrames);
    // The unwinder starts in this handler: the crashed code begins at the
    // faulting instruction, which the registers give.
    const uintptr_t pc = ProgramCounter(context.machineContext);
    // When the fault address is found among the unwound addresses, the handler's own frames before
    // it are dropped.
    int first = 0;
    for (int i = 0; i < unwound; ++i) {
        if (reinterpret_cast<uintptr_t>(raw[i]) == pc) {
            first = i;
            break;
        }
    }
    int count = 0;
    // When it is not found, first stays 0 and the fault address goes ahead of every unwound frame;
    // at most kMaxFrames are kept in all.
    if (first == 0 && pc != 0) g_frames[count++].address = pc;
    for (int i = first; i < unwound && count < kMaxFrames; ++i) g_frames[count++].address = reinterpret_cast<uintptr_t>(raw[i]);
    // Cleared so that a frame FindModules places in no mapping prints as ?.
    for (int i = 0; i < count; ++i) g_frames[i].module.Clear();
    FindModules(count);

    Line line("backtrace (frame, address, module+offset):");
    WriteLine(fd, line);
    for (int i = 0; i < count; ++i) {
        const Frame& frame = g_frames[i];
        line.Clear();
        line.Append("  #").AppendDecimal(static_cast<uint64_t>(i)).Append(" ").AppendHex(frame.address, 16).Append(" ");
        if (frame.module.Empty()) {
            line.Append("?");
        } else {
            // Example: a frame at 0x7f0000001234 in a relocated module based at 0x7f0000000000
            // prints that module with offset 0x1234.
            line.Append(frame.module.Text()).Append("+").AppendHex(frame.address - frame.moduleBase);
        }
        WriteLine(fd, line);
    }
}

void WriteMemoryMap(int fd) {
    Line line("memory map:");
    WriteLine(fd, line);
    CLineReader maps("/proc/self/maps");
    while (maps.Next(line)) WriteLine(fd, line);
}

}  // namespace

bool CrashDumpWrite(const char* path, const CrashContext& context) {
    // O_NOFOLLOW makes a symbolic link at path fail the open, O_TRUNC replaces an existing file,
    // and mode 0600 keeps it owner-only.
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    Line line("crash report of process ");
    line.AppendDecimal(static_cast<uint64_t>(getpid()));
    WriteLine(fd, line);

    line.Clear();
    line.Append("signal: ").AppendDecimal(static_cast<uint64_t>(context.signal)).Append(" ").Append(SignalName(context.signal));
    WriteLine(fd, line);
    line.Clear();
    line.Append("code: ").AppendSigned(context.info->si_code).Append(" ").Append(CodeName(context.signal, context.info->si_code));
    WriteLine(fd, line);
    line.Clear();
    line.Append("fault address: ").AppendHex(reinterpret_cast<uintptr_t>(context.info->si_addr), 16);
    WriteLine(fd, line);

    // PR_GET_NAME names the calling thread, which here is the crashed one; the zeroed buffer, one
    // byte over the 16 the call fills, leaves an empty name if the call fails.
    char name[17] = {};
    prctl(PR_GET_NAME, name, 0, 0, 0);
    line.Clear();
    line.Append("thread: ").AppendDecimal(static_cast<uint64_t>(context.threadId)).Append(" \"").Append(name).Append("\"");
    WriteLine(fd, line);

    WriteRegisters(fd, context.machineContext);
    WriteBacktrace(fd, context);
    WriteMemoryMap(fd);
    // fsync puts the report on disk before the process ends; write results go unchecked, so true
    // means only that the file was created.
    fsync(fd);
    close(fd);
    return true;
}
