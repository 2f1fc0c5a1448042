#include "platform/crash_handler.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <signal.h>
#include <ucontext.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <typeinfo>

#include "kiln/arch/exception_handler.h"
#include "kiln/filesystem.h"
#include "kiln/logging.h"
#include "kiln/runtime.h"
#include "kiln/system/xthread.h"
#include "platform/fatal_dialog.h"

#ifndef TAVEL_SOURCE_REVISION
#define TAVEL_SOURCE_REVISION "000000000"
#endif

namespace vel::platform {

namespace {

constexpr size_t kSignalStackBytes = 128 * 1024;
constexpr uintptr_t kHostModuleSpan = 0x20000000;
constexpr int kCrashExit = 3;
constexpr const char* kBanner = "================ tavel host crash ================";
constexpr const char* kClosing = "===================================================";
constexpr const char* kBoxTitle = "tavel crashed";
constexpr const char* kBoxIntro = "tavel hit a fatal error and has to close.\n\n";

std::atomic<bool> g_crashed{false};
std::atomic<long> g_reporting_thread{0};
bool g_installed = false;
std::string g_module_name;
void* g_signal_stack = nullptr;

long ThreadId() { return static_cast<long>(syscall(SYS_gettid)); }

// Claims the report for this thread; false when a report already runs.
bool ClaimReport() {
  if (g_crashed.exchange(true)) return false;
  g_reporting_thread = ThreadId();
  return true;
}

// A failure after the first: the first report owns the ending. The thread
// that is reporting ends at once; any other waits (bounded) for the report
// to end the process, so the exit status stays 3 whichever thread fails.
[[noreturn]] void EndLaterFailure() {
  if (g_reporting_thread.load() != ThreadId()) {
    for (int i = 0; i < 100; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::_Exit(kCrashExit);
}

const char* ModuleName() { return g_module_name.empty() ? "host" : g_module_name.c_str(); }

uintptr_t HostModuleBase() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&HostModuleBase), &info) == 0) return 0;
  return reinterpret_cast<uintptr_t>(info.dli_fbase);
}

bool InHostModule(uintptr_t base, uintptr_t address) {
  return base != 0 && address >= base && address - base < kHostModuleSpan;
}

std::string ForeignModuleAt(uintptr_t address) {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(address), &info) == 0 || !info.dli_fbase) return {};
  const uintptr_t image = reinterpret_cast<uintptr_t>(info.dli_fbase);
  std::string file = info.dli_fname ? info.dli_fname : "";
  const size_t slash = file.rfind('/');
  if (slash != std::string::npos) file = file.substr(slash + 1);
  if (!file.empty()) return fmt::format("{}+{:#x}", file, address - image);
  return fmt::format("{:#018x}+{:#x}", image, address - image);
}

void LogBacktrace(uintptr_t base) {
  void* frames[32];
  const int count = backtrace(frames, 32);
  if (count <= 0) return;
  KILN_LOG_CRITICAL(vel, "backtrace ({} frames, top frames are the crash handler):", count);
  for (int i = 0; i < count; ++i) {
    const auto address = reinterpret_cast<uintptr_t>(frames[i]);
    if (InHostModule(base, address)) {
      KILN_LOG_CRITICAL(vel, "    [{:>2}] {:#018x}  ({}+{:#010x})", i, address, ModuleName(), address - base);
    } else {
      KILN_LOG_CRITICAL(vel, "    [{:>2}] {:#018x}  ({})", i, address, ForeignModuleAt(address));
    }
  }
}

const char* ExceptionKind(kiln::arch::Exception::Code code) {
  switch (code) {
    case kiln::arch::Exception::Code::kAccessViolation:
      return "ACCESS_VIOLATION";
    case kiln::arch::Exception::Code::kIllegalInstruction:
      return "ILLEGAL_INSTRUCTION";
    default:
      return "UNKNOWN";
  }
}

const char* AccessKind(kiln::arch::Exception::AccessViolationOperation op) {
  switch (op) {
    case kiln::arch::Exception::AccessViolationOperation::kRead:
      return "read";
    case kiln::arch::Exception::AccessViolationOperation::kWrite:
      return "write";
    default:
      return "unknown";
  }
}

// The interrupted host registers, and the guest registers of the guest
// thread that faulted, under the "registers:" line of the report.
void LogRegisters(void* host_context) {
  if (host_context) {
    const auto* uc = static_cast<const ucontext_t*>(host_context);
#if defined(__x86_64__)
    const auto& g = uc->uc_mcontext.gregs;
    KILN_LOG_CRITICAL(vel, "  rip {:#018x} rsp {:#018x} rbp {:#018x}", g[REG_RIP], g[REG_RSP], g[REG_RBP]);
    KILN_LOG_CRITICAL(vel, "  rax {:#018x} rbx {:#018x} rcx {:#018x} rdx {:#018x}", g[REG_RAX], g[REG_RBX],
                      g[REG_RCX], g[REG_RDX]);
    KILN_LOG_CRITICAL(vel, "  rsi {:#018x} rdi {:#018x} r8  {:#018x} r9  {:#018x}", g[REG_RSI], g[REG_RDI],
                      g[REG_R8], g[REG_R9]);
    KILN_LOG_CRITICAL(vel, "  r10 {:#018x} r11 {:#018x} r12 {:#018x} r13 {:#018x}", g[REG_R10], g[REG_R11],
                      g[REG_R12], g[REG_R13]);
    KILN_LOG_CRITICAL(vel, "  r14 {:#018x} r15 {:#018x}", g[REG_R14], g[REG_R15]);
#elif defined(__aarch64__)
    const auto& m = uc->uc_mcontext;
    for (int i = 0; i < 30; i += 2) {
      KILN_LOG_CRITICAL(vel, "  x{:<2} {:#018x} x{:<2} {:#018x}", i, m.regs[i], i + 1, m.regs[i + 1]);
    }
    KILN_LOG_CRITICAL(vel, "  lr  {:#018x} sp  {:#018x} pc  {:#018x}", m.regs[30], m.sp, m.pc);
#endif
  }
  if (auto* thread = kiln::system::XThread::GetCurrent()) {
    const PPCContext& c = thread->context();
    KILN_LOG_CRITICAL(vel, "  guest thread {:08X}: r1 {:08X} r3 {:08X} r4 {:08X} r5 {:08X} lr {:08X} ctr {:08X}",
                      thread->thread_id(), c.r1.u32, c.r3.u32, c.r4.u32, c.r5.u32, c.lr.u32, c.ctr.u32);
  }
}

bool CrashHandler(kiln::arch::Exception* ex, void*) {
  if (!ClaimReport()) EndLaterFailure();
  const uintptr_t base = HostModuleBase();
  const char* kind = ExceptionKind(ex->code);
  KILN_LOG_CRITICAL(vel, "{}", kBanner);
  KILN_LOG_CRITICAL(vel, "{}", BuildLine());
  KILN_LOG_CRITICAL(vel, "module base: {} @ {:#018x}", ModuleName(), base);
  KILN_LOG_CRITICAL(vel, "exception: {} @ host pc {:#018x}", kind, ex->pc);
  const bool inside = InHostModule(base, ex->pc);
  if (inside) {
    KILN_LOG_CRITICAL(vel, "faulting RVA: {}+{:#010x}", ModuleName(), ex->pc - base);
  } else {
    KILN_LOG_CRITICAL(vel, "faulting module: {}", ForeignModuleAt(ex->pc));
  }
  if (ex->code == kiln::arch::Exception::Code::kAccessViolation) {
    KILN_LOG_CRITICAL(vel, "fault address: {:#018x} ({})", ex->fault_address, AccessKind(ex->access));
    // The runtime's translation (with the physical view's extra page) gives
    // the guest address; plain subtraction would be off by a page there.
    if (ex->has_guest_address) KILN_LOG_CRITICAL(vel, "guest fault VA: {:#010x}", ex->guest_address);
  }
  KILN_LOG_CRITICAL(vel, "registers:");
  LogRegisters(ex->host_context);
  kiln::FlushLogging();
  LogBacktrace(base);
  KILN_LOG_CRITICAL(vel, "{}", kClosing);
  kiln::FlushLogging();
  const std::string where = inside ? fmt::format("{}+{:#010x}", ModuleName(), ex->pc - base)
                                   : fmt::format("{:#018x}", ex->pc);
  ShowFatalError(kBoxTitle, fmt::format("{}{} at {}", kBoxIntro, kind, where));
  std::_Exit(kCrashExit);
}

void TerminateHandler() {
  if (!ClaimReport()) EndLaterFailure();
  std::string reason = "std::terminate with no active exception";
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      reason = fmt::format("uncaught {}: {}", typeid(e).name(), e.what());
    } catch (...) {
      reason = "uncaught exception of a non-std type";
    }
  }
  KILN_LOG_CRITICAL(vel, "{}", kBanner);
  KILN_LOG_CRITICAL(vel, "{}", BuildLine());
  KILN_LOG_CRITICAL(vel, "{}", reason);
  LogBacktrace(HostModuleBase());
  KILN_LOG_CRITICAL(vel, "{}", kClosing);
  kiln::FlushLogging();
  ShowFatalError(kBoxTitle, kBoxIntro + reason);
  std::abort();  // the abort handler finds the report done and ends with 3
}

void AbortHandler(int) {
  if (ClaimReport()) {
    KILN_LOG_CRITICAL(vel, "{}", kBanner);
    KILN_LOG_CRITICAL(vel, "{}", BuildLine());
    KILN_LOG_CRITICAL(vel, "abort() called (a CRT assert, an invalid parameter, or a library giving up)");
    LogBacktrace(HostModuleBase());
    KILN_LOG_CRITICAL(vel, "{}", kClosing);
    kiln::FlushLogging();
    ShowFatalError(kBoxTitle, std::string(kBoxIntro) + "abort() was called; the log has the stack.");
  }
  std::_Exit(kCrashExit);
}

}  // namespace

const std::string& BuildLine() {
  static const std::string line =
      std::string("build: tavel 1.0.0 ") + TAVEL_SOURCE_REVISION + " [kilnbridge-v0.10.0.24-dev-Release]";
  return line;
}

void InstallTerminateHandler() {
  if (g_module_name.empty()) g_module_name = kiln::filesystem::GetExecutablePath().filename().string();
  std::set_terminate(&TerminateHandler);
  if (!g_signal_stack) {
    g_signal_stack = std::malloc(kSignalStackBytes);
    stack_t stack{};
    stack.ss_sp = g_signal_stack;
    stack.ss_size = kSignalStackBytes;
    stack.ss_flags = 0;
    sigaltstack(&stack, nullptr);
  }
  struct sigaction action {};
  action.sa_handler = &AbortHandler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_ONSTACK;
  sigaction(SIGABRT, &action, nullptr);
}

void InstallCrashHandler() {
  InstallTerminateHandler();
  if (g_installed) return;
  kiln::arch::ExceptionHandler::Install(&CrashHandler, nullptr);
  for (int signal : {SIGSEGV, SIGILL, SIGBUS, SIGFPE}) {
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) != 0) continue;
    // SA_NODEFER as well: a fault while the report is written reaches the
    // handler again (which then ends with status 3) instead of the kernel
    // killing the process with the blocked signal.
    if ((current.sa_flags & (SA_ONSTACK | SA_NODEFER)) != (SA_ONSTACK | SA_NODEFER)) {
      current.sa_flags |= SA_ONSTACK | SA_NODEFER;
      sigaction(signal, &current, nullptr);
    }
  }
  g_installed = true;
  KILN_LOG_DEBUG(vel, "[crash] last-chance handler installed");
}

void UninstallCrashHandler() {
  if (!g_installed) return;
  kiln::arch::ExceptionHandler::Uninstall(&CrashHandler, nullptr);
  g_installed = false;
}

bool CrashHandlerInstalled() { return g_installed; }

bool CrashReported() { return g_crashed.load(); }

}  // namespace vel::platform
