#include "xdk/support.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "kiln/logging.h"
#include "kiln/system/kernel_state.h"
#include "kiln/system/xthread.h"

namespace xdk {

kiln::system::XThread& CurrentThread() {
  kiln::system::XThread* thread = kiln::system::XThread::GetCurrent();
  if (!thread) {
    KILN_LOG_CRITICAL(core, "[kernel] a console function was called from a host thread that is not a guest thread");
    kiln::FlushLogging();
    std::abort();
  }
  return *thread;
}

kiln::system::KernelState& Kernel() {
  kiln::system::KernelState* kernel = kiln::system::kernel_state();
  if (!kernel) {
    KILN_LOG_CRITICAL(core, "[kernel] a console function was called without a runtime");
    kiln::FlushLogging();
    std::abort();
  }
  return *kernel;
}

void SetLastError(uint32_t error) { CurrentThread().set_last_error(error); }

void FillGuest(uint8_t* base, uint32_t dest, uint8_t value, uint32_t count) {
  for (uint32_t done = 0; done < count;) {
    uint32_t run = ContiguousRun(dest + done, count - done);
    std::memset(kiln::memory::Translate(base, dest + done), value, run);
    done += run;
  }
}

void CopyGuest(uint8_t* base, uint32_t dest, uint32_t src, uint32_t count) {
  if (count == 0 || dest == src) return;
  // A destination that starts inside the source would be overwritten before
  // it is read by a forward copy split at the physical view: stage it.
  if (dest > src && dest - src < count) {
    std::vector<uint8_t> staged(count);
    for (uint32_t done = 0; done < count;) {
      uint32_t run = ContiguousRun(src + done, count - done);
      std::memcpy(staged.data() + done, kiln::memory::Translate(base, src + done), run);
      done += run;
    }
    for (uint32_t done = 0; done < count;) {
      uint32_t run = ContiguousRun(dest + done, count - done);
      std::memcpy(kiln::memory::Translate(base, dest + done), staged.data() + done, run);
      done += run;
    }
    return;
  }
  for (uint32_t done = 0; done < count;) {
    uint32_t run = ContiguousRun(src + done, ContiguousRun(dest + done, count - done));
    std::memmove(kiln::memory::Translate(base, dest + done), kiln::memory::Translate(base, src + done), run);
    done += run;
  }
}

}  // namespace xdk
