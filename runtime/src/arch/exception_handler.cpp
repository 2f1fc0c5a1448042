#include "kiln/arch/exception_handler.h"

#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "kiln/guest_memory.h"
#include "kiln/logging.h"

namespace kiln::arch {

namespace {

constexpr std::array<int, 4> kSignals = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
constexpr size_t kMaxHandlers = 16;
constexpr size_t kMinSignalStack = 64 * 1024;

// Handler slots are read from signal context, so they are plain atomics that
// Install and Uninstall (under the mutex) write and the fault path only reads.
struct Slot {
  std::atomic<ExceptionHandlerFn> handler{nullptr};
  std::atomic<void*> data{nullptr};
};
std::array<Slot, kMaxHandlers> g_slots;
std::mutex g_install_mutex;
bool g_signals_installed = false;
struct sigaction g_previous[kSignals.size()];

int SignalIndex(int signal) {
  for (size_t i = 0; i < kSignals.size(); ++i) {
    if (kSignals[i] == signal) return static_cast<int>(i);
  }
  return -1;
}

uintptr_t ProgramCounter(const ucontext_t* context) {
#if defined(__x86_64__)
  return static_cast<uintptr_t>(context->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<uintptr_t>(context->uc_mcontext.pc);
#else
  (void)context;
  return 0;
#endif
}

Exception::AccessViolationOperation AccessKind(const ucontext_t* context) {
#if defined(__x86_64__)
  // The page-fault error code: bit 1 set for a write.
  const auto error = static_cast<uint64_t>(context->uc_mcontext.gregs[REG_ERR]);
  return (error & 2) ? Exception::AccessViolationOperation::kWrite : Exception::AccessViolationOperation::kRead;
#elif defined(__aarch64__)
  // The kernel appends the exception syndrome to the context's reserved area;
  // for a data abort, bit 6 (WnR) is set for a write.
  constexpr uint32_t kEsrMagic = 0x45535201;
  const auto* reserved = reinterpret_cast<const uint8_t*>(context->uc_mcontext.__reserved);
  size_t offset = 0;
  while (offset + 8 <= sizeof(context->uc_mcontext.__reserved)) {
    uint32_t magic, size;
    std::memcpy(&magic, reserved + offset, 4);
    std::memcpy(&size, reserved + offset + 4, 4);
    if (magic == 0 || size < 8) break;
    if (magic == kEsrMagic && size >= 16) {
      uint64_t esr;
      std::memcpy(&esr, reserved + offset + 8, 8);
      const uint64_t exception_class = esr >> 26;
      if (exception_class == 0x24 || exception_class == 0x25) {
        return (esr & (1u << 6)) ? Exception::AccessViolationOperation::kWrite
                                 : Exception::AccessViolationOperation::kRead;
      }
      break;
    }
    offset += size;
  }
  return Exception::AccessViolationOperation::kUnknown;
#else
  (void)context;
  return Exception::AccessViolationOperation::kUnknown;
#endif
}

Exception::Code CodeOf(int signal) {
  switch (signal) {
    case SIGSEGV:
    case SIGBUS:
      return Exception::Code::kAccessViolation;
    case SIGILL:
      return Exception::Code::kIllegalInstruction;
    case SIGFPE:
      return Exception::Code::kArithmetic;
    default:
      return Exception::Code::kUnknown;
  }
}

// Runs the previous action of the signal, or the default one.
void PassOn(int signal, siginfo_t* info, void* context) {
  const int index = SignalIndex(signal);
  const struct sigaction& previous = g_previous[index];
  if (previous.sa_flags & SA_SIGINFO) {
    if (previous.sa_sigaction) {
      previous.sa_sigaction(signal, info, context);
      return;
    }
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(signal);
    return;
  }
  // Default action: restore it and deliver the signal again. The signal is
  // blocked while this handler runs, so it arrives as the handler returns.
  struct sigaction default_action;
  std::memset(&default_action, 0, sizeof(default_action));
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signal, &default_action, nullptr);
  raise(signal);
}

void OnSignal(int signal, siginfo_t* info, void* raw_context) {
  const int saved_errno = errno;
  auto* context = static_cast<ucontext_t*>(raw_context);

  Exception exception;
  exception.code = CodeOf(signal);
  exception.signal = signal;
  exception.pc = ProgramCounter(context);
  exception.fault_address = reinterpret_cast<uintptr_t>(info->si_addr);
  exception.host_context = raw_context;
  if (exception.code == Exception::Code::kAccessViolation) {
    exception.access = AccessKind(context);
    exception.has_guest_address =
        HostToGuestAddress(memory::VirtualMembase(), exception.fault_address, exception.guest_address);
  }

  for (Slot& slot : g_slots) {
    ExceptionHandlerFn handler = slot.handler.load(std::memory_order_acquire);
    if (handler && handler(&exception, slot.data.load(std::memory_order_acquire))) {
      errno = saved_errno;
      return;
    }
  }
  PassOn(signal, info, raw_context);
  errno = saved_errno;
}

void InstallSignalsLocked() {
  if (g_signals_installed) return;
  for (size_t i = 0; i < kSignals.size(); ++i) {
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_sigaction = OnSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(kSignals[i], &action, &g_previous[i]);
  }
  g_signals_installed = true;
}

}  // namespace

bool HostToGuestAddress(const uint8_t* membase, uintptr_t host, uint32_t& guest) {
  const auto start = reinterpret_cast<uintptr_t>(membase);
  if (!membase || host < start || host - start >= memory::kReservationSize) return false;
  const uint64_t offset = host - start;
  if (offset < memory::kPhysicalViewStart) {
    guest = static_cast<uint32_t>(offset);
    return true;
  }
  const uint64_t view_offset = uint64_t(memory::kPhysicalViewStart) + memory::kPhysicalViewOffset;
  if (offset < view_offset || offset - memory::kPhysicalViewOffset > 0xFFFFFFFFull) return false;
  guest = static_cast<uint32_t>(offset - memory::kPhysicalViewOffset);
  return true;
}

void ExceptionHandler::EnsureThreadSignalStack() {
  stack_t current;
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
  const long system_minimum = sysconf(_SC_SIGSTKSZ);
  const size_t size = std::max<size_t>(kMinSignalStack, system_minimum > 0 ? size_t(system_minimum) : 0);
  // Kept for the thread's life (the kernel may switch to it at any fault) and
  // released when the thread ends.
  struct ThreadSignalStack {
    void* memory = nullptr;
    size_t size = 0;
    ~ThreadSignalStack() {
      if (!memory) return;
      stack_t off{};
      off.ss_flags = SS_DISABLE;
      sigaltstack(&off, nullptr);
      munmap(memory, size);
    }
  };
  static thread_local ThreadSignalStack owned;
  void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return;
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = size;
  stack.ss_flags = 0;
  if (sigaltstack(&stack, nullptr) != 0) {
    munmap(memory, size);
    return;
  }
  owned.memory = memory;
  owned.size = size;
}

void ExceptionHandler::Install(ExceptionHandlerFn handler, void* data) {
  if (!handler) return;
  EnsureThreadSignalStack();
  std::lock_guard lock(g_install_mutex);
  InstallSignalsLocked();
  Slot* free_slot = nullptr;
  for (Slot& slot : g_slots) {
    ExceptionHandlerFn current = slot.handler.load(std::memory_order_relaxed);
    if (current == handler && slot.data.load(std::memory_order_relaxed) == data) return;
    if (!current && !free_slot) free_slot = &slot;
  }
  if (!free_slot) {
    KILN_LOG_ERROR(core, "[fault] no room for another exception handler ({} in use)", kMaxHandlers);
    return;
  }
  free_slot->data.store(data, std::memory_order_relaxed);
  free_slot->handler.store(handler, std::memory_order_release);
}

void ExceptionHandler::Uninstall(ExceptionHandlerFn handler, void* data) {
  std::lock_guard lock(g_install_mutex);
  for (Slot& slot : g_slots) {
    if (slot.handler.load(std::memory_order_relaxed) == handler && slot.data.load(std::memory_order_relaxed) == data) {
      // The data word stays: a fault being handled right now may still read it.
      slot.handler.store(nullptr, std::memory_order_release);
    }
  }
}

}  // namespace kiln::arch
