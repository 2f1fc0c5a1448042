// Helpers shared by the text routines: UTF-16 lengths, the package of a
// handle, argument slots and scratch blocks of the calling thread.
#pragma once

#include "kiln/guest_memory.h"
#include "memory/linear_alloc.h"
#include "text/string_table.h"
#include "vel/guest_call.h"

namespace vel::text {

inline uint16_t Char(uint8_t* base, uint32_t s, uint32_t i) { return kiln::memory::Load<uint16_t>(base, s + 2 * i); }
inline void PutChar(uint8_t* base, uint32_t s, uint32_t i, uint16_t c) { kiln::memory::Store<uint16_t>(base, s + 2 * i, c); }

inline uint32_t WideLength(uint8_t* base, uint32_t s) {
  uint32_t n = 0;
  while (Char(base, s, n) != 0) ++n;
  return n;
}

// The mounted package of a handle's package number (bits 20-31), or 0.
inline uint32_t PackageOf(uint8_t* base, uint32_t handle) {
  return kiln::memory::Load<uint32_t>(base, kPackageTable + 4 * (handle >> 20));
}

// A package's line entry for a handle, or 0 when the table or line is out of range.
inline uint32_t PackageLine(uint8_t* base, uint32_t package, uint32_t handle) {
  uint32_t table = (handle >> 16) & 0xF, line = handle & 0xFFFF;
  if (table >= kiln::memory::Load<uint32_t>(base, package + kPackageTableCount)) return 0;
  uint32_t record = kiln::memory::Load<uint32_t>(base, package + kPackageTableRecords) + 24 * table;
  const auto* t = reinterpret_cast<const PKStringTable*>(kiln::memory::Translate(base, record));
  if (line >= t->lineCount) return 0;
  return t->lines + 12 * line;
}

// Guest argument list of 8-byte slots, taken in order.
class ArgList {
 public:
  ArgList(uint8_t* base, uint32_t at) : base_(base), at_(at) {}
  uint32_t Word() { return kiln::memory::Load<uint32_t>(base_, Take() + 4); }
  uint64_t Slot() { return kiln::memory::Load<uint64_t>(base_, Take()); }

 private:
  uint32_t Take() {
    uint32_t a = at_;
    at_ += 8;
    return a;
  }
  uint8_t* base_;
  uint32_t at_;
};

// A block of the calling thread's scratch stack, given back when it goes out
// of scope (blocks are released in reverse order of taking).
class ScratchBlock {
 public:
  ScratchBlock(PPCContext& ctx, uint8_t* base, uint32_t size) : ctx_(ctx), frame_(ctx, base, sizeof(MMScratchPiece)) {
    vel::guest::Call(&vel_MMScratchStack_Alloc, ctx, base, frame_.local(0), size);
    address_ = kiln::memory::Load<uint32_t>(base, frame_.local(offsetof(MMScratchPiece, address)));
    base_ = base;
  }
  ~ScratchBlock() { vel::guest::Call(&vel_MMScratchStack_Release, ctx_, base_, frame_.local(0)); }
  ScratchBlock(const ScratchBlock&) = delete;
  ScratchBlock& operator=(const ScratchBlock&) = delete;
  uint32_t address() const { return address_; }

 private:
  PPCContext& ctx_;
  vel::guest::StackFrame frame_;
  uint8_t* base_ = nullptr;
  uint32_t address_ = 0;
};

}  // namespace vel::text
