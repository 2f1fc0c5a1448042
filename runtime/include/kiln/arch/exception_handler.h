// Last-chance handling of host faults (SIGSEGV, SIGBUS, SIGILL, SIGFPE).
//
// Installed handlers see every fault of the process, on the faulting thread
// (on its alternate signal stack when it has one), one after the other until
// one takes the fault. A handler that
// returns true has dealt with the fault (and made the faulting instruction
// safe to run again, or moved the context on); the thread then resumes. When
// no handler takes it, the signal's previous handler runs, or, when there was
// none, the default action ends the process with that signal.
#pragma once

#include <cstdint>

namespace kiln::arch {

class Exception {
 public:
  enum class Code : uint32_t {
    kUnknown = 0,
    kAccessViolation = 1,     // SIGSEGV, SIGBUS
    kIllegalInstruction = 2,  // SIGILL
    kArithmetic = 3,          // SIGFPE
  };
  enum class AccessViolationOperation : uint32_t {
    kUnknown = 0,
    kRead = 1,
    kWrite = 2,
  };

  Code code = Code::kUnknown;
  int signal = 0;
  // Host address of the faulting instruction.
  uintptr_t pc = 0;
  // Host address the fault names (the access of an access violation).
  uintptr_t fault_address = 0;
  AccessViolationOperation access = AccessViolationOperation::kUnknown;
  // The guest address of fault_address when it lies inside guest memory.
  bool has_guest_address = false;
  uint32_t guest_address = 0;
  // The interrupted thread's context (ucontext_t*); a handler may change it.
  void* host_context = nullptr;
};

// Returns true when it has handled the fault.
using ExceptionHandlerFn = bool (*)(Exception* exception, void* data);

class ExceptionHandler {
 public:
  // Adds a handler (a pair handler, data is installed once). The first call
  // installs the signal handlers; the calling thread gets an alternate signal
  // stack when it has none.
  static void Install(ExceptionHandlerFn handler, void* data);
  // Removes the pair; the signal handlers stay, passing faults on.
  static void Uninstall(ExceptionHandlerFn handler, void* data);
  // Gives the calling thread an alternate signal stack when it has none, so a
  // fault from a stack overflow can still be handled there.
  static void EnsureThreadSignalStack();
};

// The guest address of a host address inside the guest reservation at
// membase, by the inverse of kiln::memory::Translate: false outside the
// reservation and in the page that no guest address reaches (host offsets
// 0xE0000000 to 0xE0000FFF).
bool HostToGuestAddress(const uint8_t* membase, uintptr_t host, uint32_t& guest);

}  // namespace kiln::arch
