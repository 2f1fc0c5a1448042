// The main image's C runtime as guest code calls it: the random-number
// generator, memory and string routines, the exit list and the heap.
#include <atomic>
#include <mutex>
#include <vector>

#include "kiln/guest_memory.h"
#include "kiln/logging.h"
#include "kiln/system/crt_heap.h"
#include "vel/guest_call.h"
#include "xdk/support.h"
#include "xdk/xdk.h"

namespace xdk {

namespace {

// The C runtime's linear congruential generator keeps its state per thread
// (in the thread's C-runtime data): every thread starts from seed 1, and
// srand seeds only the calling thread's sequence.
thread_local uint32_t t_rand_state = 1;

struct ExitList {
  std::mutex mutex;
  std::vector<uint32_t> functions;  // guest addresses, in registration order
};

ExitList& Exits() {
  static ExitList list;
  return list;
}

}  // namespace

// void srand(unsigned seed): seeds the calling thread's generator.
KILN_GUEST_FUNCTION(srand, 0) { t_rand_state = ctx.r3.u32; }

// int rand(): the calling thread's state = state * 214013 + 2531011; the
// result is bits 16..30 of the new state (0 to 32767).
KILN_GUEST_FUNCTION(rand, 0) {
  t_rand_state = t_rand_state * 214013u + 2531011u;
  ctx.r3.u64 = (t_rand_state >> 16) & 0x7FFF;
}

// void* memset(void* dest, int byte, size_t count): returns dest.
KILN_GUEST_FUNCTION(memset, 0) {
  FillGuest(base, ctx.r3.u32, static_cast<uint8_t>(ctx.r4.u32), ctx.r5.u32);
}

// void* memcpy(void* dest, const void* src, size_t count): returns dest.
// Overlapping ranges are copied as if through a temporary buffer.
KILN_GUEST_FUNCTION(memcpy, 0) { CopyGuest(base, ctx.r3.u32, ctx.r4.u32, ctx.r5.u32); }

// void* XMemCpy(void* dest, const void* src, size_t count): the development
// kit's copy, the same contract as memcpy; returns dest.
KILN_GUEST_FUNCTION(XMemCpy, 0) { CopyGuest(base, ctx.r3.u32, ctx.r4.u32, ctx.r5.u32); }

// int strncmp(const char* a, const char* b, size_t count): compares at most
// count characters as unsigned bytes; the sign of the result orders them.
KILN_GUEST_FUNCTION(strncmp, 0) {
  uint32_t a = ctx.r3.u32;
  uint32_t b = ctx.r4.u32;
  int32_t result = 0;
  for (uint32_t i = 0; i < ctx.r5.u32; ++i) {
    uint8_t ca = *kiln::memory::Translate(base, a + i);
    uint8_t cb = *kiln::memory::Translate(base, b + i);
    if (ca != cb) {
      result = int32_t(ca) - int32_t(cb);
      break;
    }
    if (ca == 0) break;
  }
  ctx.r3.s64 = result;
}

// int atexit(void (*fn)(void)): adds the guest function to the exit list;
// 0 on success, -1 when nothing was added (a null function).
KILN_GUEST_FUNCTION(atexit, 0x8233C178) {
  uint32_t function = ctx.r3.u32;
  if (function == 0) {
    ctx.r3.s64 = -1;
    return;
  }
  ExitList& list = Exits();
  std::lock_guard lock(list.mutex);
  list.functions.push_back(function);
  ctx.r3.s64 = 0;
}

// void* malloc(size_t size): a 16-byte aligned block of the C-runtime heap, 0
// when it has no room (or was never set up).
KILN_GUEST_FUNCTION(malloc, 0) {
  kiln::system::CrtHeap* heap = kiln::kernel::crt::Heap();
  ctx.r3.u64 = heap ? heap->Allocate(ctx.r3.u32) : 0;
}

// void free(void* block): null is ignored; anything that is not a live block
// of the heap is refused with a log line instead of corrupting the heap.
KILN_GUEST_FUNCTION(free, 0) {
  uint32_t block = ctx.r3.u32;
  if (block == 0) return;
  kiln::system::CrtHeap* heap = kiln::kernel::crt::Heap();
  if (!heap || !heap->Free(block)) {
    KILN_LOG_ERROR(core, "[crt] free of {:08X}, which is not a block of the C-runtime heap", block);
  }
}

namespace crt {

void RunExitList(PPCContext& ctx, uint8_t* base) {
  ExitList& list = Exits();
  // Functions may register further functions while the list runs; each
  // entry runs once, the latest registered first.
  for (;;) {
    uint32_t function;
    {
      std::lock_guard lock(list.mutex);
      if (list.functions.empty()) return;
      function = list.functions.back();
      list.functions.pop_back();
    }
    vel::guest::CallAt<void>(function, ctx, base);
  }
}

}  // namespace crt

}  // namespace xdk
