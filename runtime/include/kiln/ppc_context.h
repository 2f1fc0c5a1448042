// Guest register context of one PowerPC guest thread.
//
// Generated code addresses these fields directly, so their order and widths
// are fixed; the static_asserts below pin every offset.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kiln::ppc {

// A general register: 64 bits, used as its low 32 bits by word operations.
// The host is little-endian, so the low word is the first four bytes.
union Register {
  int8_t s8;
  uint8_t u8;
  int16_t s16;
  uint16_t u16;
  int32_t s32;
  uint32_t u32;
  int64_t s64;
  uint64_t u64;
  float f32;
  double f64;
};
static_assert(sizeof(Register) == 8);

// One condition-register field as it crosses into host code: four one-byte
// flags, less-than, greater-than, equal, summary-overflow.
struct CRRegister {
  uint8_t lt;
  uint8_t gt;
  uint8_t eq;
  uint8_t so;

  // Signed and unsigned compares as the cmpw/cmplw family computes them.
  template <typename T>
  void compare(T left, T right, bool summaryOverflow) {
    lt = left < right;
    gt = left > right;
    eq = left == right;
    so = summaryOverflow;
  }
};
static_assert(sizeof(CRRegister) == 4);

// Fixed-point exception register; the first byte is summary-overflow.
struct XERRegister {
  uint8_t so;
  uint8_t ov;
  uint8_t ca;
  uint8_t pad;
};
static_assert(sizeof(XERRegister) == 4);

union alignas(16) VRegister {
  uint8_t u8[16];
  uint16_t u16[8];
  uint32_t u32[4];
  int32_t s32[4];
  float f32[4];
  uint64_t u64[2];
};
static_assert(sizeof(VRegister) == 16);

// Number of vector registers the context holds (VMX128 has 128).
inline constexpr int kVectorRegisterCount = 128;

}  // namespace kiln::ppc

struct alignas(16) PPCContext {
  kiln::ppc::Register r3;
  kiln::ppc::Register r0;
  kiln::ppc::Register r1;
  kiln::ppc::Register r2;
  kiln::ppc::Register r4, r5, r6, r7, r8, r9, r10, r11, r12, r13, r14, r15, r16, r17;
  kiln::ppc::Register r18, r19, r20, r21, r22, r23, r24, r25, r26, r27, r28, r29, r30, r31;
  kiln::ppc::Register ctr;
  // The other special registers; the runtime's own words.
  kiln::ppc::Register lr;
  kiln::ppc::Register msr;
  uint64_t reserved_special[5];
  uint32_t reserved_special_tail;
  // Mirror of the host floating-point control register (see fpcr.h).
  uint32_t fpcr;
  // The runtime's: guest thread id of the thread that owns the context.
  uint32_t thread_id;
  // Guest target of the last indirect call handed to the resolver.
  uint32_t resolver_target;
  double f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15;
  double f16, f17, f18, f19, f20, f21, f22, f23, f24, f25, f26, f27, f28, f29, f30, f31;
  kiln::ppc::VRegister v[kiln::ppc::kVectorRegisterCount];

  // Access by register number, for host helpers (generated code names fields).
  kiln::ppc::Register& gpr(int n);
  double& fpr(int n) { return (&f0)[n]; }
};

static_assert(offsetof(PPCContext, r3) == 0);
static_assert(offsetof(PPCContext, r0) == 8);
static_assert(offsetof(PPCContext, r1) == 16);
static_assert(offsetof(PPCContext, r2) == 24);
static_assert(offsetof(PPCContext, r4) == 32);
static_assert(offsetof(PPCContext, r10) == 32 + 6 * 8);
static_assert(offsetof(PPCContext, r31) == 32 + 27 * 8);
static_assert(offsetof(PPCContext, ctr) == 256);
static_assert(offsetof(PPCContext, lr) == 264);
static_assert(offsetof(PPCContext, fpcr) == 264 + 60);
static_assert(offsetof(PPCContext, thread_id) == 328);
static_assert(offsetof(PPCContext, resolver_target) == 332);
static_assert(offsetof(PPCContext, f0) == 336);
static_assert(offsetof(PPCContext, f31) == 336 + 31 * 8);
static_assert(offsetof(PPCContext, v) == 592);

inline kiln::ppc::Register& PPCContext::gpr(int n) {
  switch (n) {
    case 0: return r0;
    case 1: return r1;
    case 2: return r2;
    case 3: return r3;
    default: return (&r4)[n - 4];
  }
}

// Signature of every guest function and host replacement.
using PPCFunc = void(PPCContext& ctx, uint8_t* base);
