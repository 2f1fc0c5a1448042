// The script API's quicksort over guest arrays with a guest comparison.
#include <cstring>

#include "vel/guest_call.h"
#include "math/math.h"

namespace {

// Scratch stack of the calling thread (linear allocators and scratch stacks).
constexpr uint32_t kScratchAlloc = 0x820D9768;    // (scoped record, size)
constexpr uint32_t kScratchRelease = 0x820D90E8;  // (scoped record)

// The 12-byte scoped record of one scratch piece.
struct ScopedScratch {
  vel::be<uint32_t> stack;
  vel::be<uint32_t> address;
  vel::be<uint32_t> size;
};
static_assert(sizeof(ScopedScratch) == 12);

void CopyElement(uint8_t* base, uint32_t to, uint32_t from, uint32_t size) {
  std::memmove(kiln::memory::Translate(base, to), kiln::memory::Translate(base, from), size);
}

}  // namespace

// (comparison, array, swap buffer, element size, first index, last index):
// sorts the range in place by Hoare partitioning around a copy of the middle
// element, recursing into the left part first. The comparison (a, b) answers
// non-zero when a must come before b and must be a strict ordering: the scans
// stop only on its false answer.
KILN_GUEST_FUNCTION(vel_BUSort_QuickSortRange, 0x820D9198) {
  const uint32_t compare = ctx.r3.u32;
  const uint32_t array = ctx.r4.u32;
  const uint32_t swap = ctx.r5.u32;
  const uint32_t size = ctx.r6.u32;
  const int32_t first = ctx.r7.s32;
  const int32_t last = ctx.r8.s32;
  auto element = [&](int32_t index) { return array + static_cast<uint32_t>(index) * size; };
  auto before = [&](uint32_t a, uint32_t b) { return vel::guest::CallAt<bool>(compare, ctx, base, a, b); };

  vel::guest::StackFrame frame(ctx, base, sizeof(ScopedScratch));
  const uint32_t record = frame.local(0);
  std::memset(frame.host(0), 0, sizeof(ScopedScratch));
  vel::guest::CallAt(kScratchAlloc, ctx, base, record, size);
  const uint32_t pivot = reinterpret_cast<ScopedScratch*>(frame.host(0))->address;

  const int32_t middle = static_cast<int32_t>(static_cast<uint32_t>(first) + static_cast<uint32_t>(last)) / 2;
  CopyElement(base, pivot, element(middle), size);

  int32_t i = first, j = last;
  for (;;) {
    while (before(element(i), pivot)) ++i;
    while (before(pivot, element(j))) --j;
    if (i > j) break;
    CopyElement(base, swap, element(i), size);
    CopyElement(base, element(i), element(j), size);
    CopyElement(base, element(j), swap, size);
    ++i;
    --j;
    if (i > j) break;
  }
  if (first < j) {
    vel::guest::Call(&vel_BUSort_QuickSortRange, ctx, base, compare, array, swap, size, first, j);
  }
  if (i < last) {
    vel::guest::Call(&vel_BUSort_QuickSortRange, ctx, base, compare, array, swap, size, i, last);
  }
  vel::guest::CallAt(kScratchRelease, ctx, base, record);
}
