// Calling guest functions from hand-written guest code and host code.
//
//   vel::guest::Call<uint32_t>(&vel_MMMemoryMgr_Alloc, ctx, base, size, 16u, heap, 0u);
//   vel::guest::CallAddress<vel::guest::kMainImage>(ctx, base, target);   // indirect
//   vel::guest::CallVirtual(ctx, base, object, slot, args...);
//   vel::guest::CallByName<uint32_t>("XPhysicalAlloc", ctx, base, ...);
//
// Arguments follow the console's calling convention: every argument takes the
// position of its place in the list, one 8-byte position each (a double too).
// Positions 0..7 are the general registers r3..r10; an integer or pointer
// argument goes to the register of its position. Floating-point arguments go
// to f1..f13 in their order among the floating-point arguments and use up the
// general register of their position, which is left as it was. So (int,
// float, int) is r3, f1, r5 and (float, float, float, pointer) is f1..f3, r6.
// Positions 8 on are the caller's parameter area: 8-byte big-endian slots at
// r1 + 0x50 + 8 * (position - 8), so a 32-bit value lies at r1 + 0x54 onward.
// A floating-point argument beyond f13 goes to its position's slot (a double
// fills it, a float lies in its low word). Results come back from r3
// (integers) or f1 (floats). A call to an address that nothing answers
// reaches the runtime's resolver, which fails loudly at run time.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "kiln/function_registry.h"
#include "kiln/guest_memory.h"
#include "kiln/ppc_context.h"

namespace vel::guest {

// Table geometry of one image, used by the indirect-call algorithm.
struct ImageLayout {
  uint32_t code_base;
  uint32_t code_size;
  uint32_t table_start;
  uint32_t table_bound() const { return code_size + 0x10000u - 4u; }
};

inline constexpr ImageLayout kMainImage{0x82080000u, 0x0030E6ECu, 0x82600000u};
inline constexpr ImageLayout kGameLogicImage{0x880A0000u, 0x00317D44u, 0x88410000u};

// The indirect call of generated code: table slot when the target lies in the
// image's table range and the slot is set, else the runtime's resolver.
template <const ImageLayout& Image>
inline void CallAddress(PPCContext& ctx, uint8_t* base, uint32_t target) {
  uint64_t x = uint64_t(target) - Image.code_base;
  uint32_t masked = static_cast<uint32_t>(x) & ~3u;
  if (masked <= Image.table_bound()) {
    PPCFunc* fn;
    std::memcpy(&fn, base + Image.table_start + static_cast<uint32_t>(x) * 2ull, sizeof(fn));
    if (fn) {
      fn(ctx, base);
      return;
    }
  }
  ctx.resolver_target = target;
  kiln::runtime::ResolveIndirectFunction(target)(ctx, base);
}

namespace detail {

// Where the next argument goes: its position in the list and the next
// floating-point register.
struct ArgState {
  uint32_t position = 0;
  int fpr = 1;
};

inline constexpr uint32_t kRegisterPositions = 8;  // r3..r10
inline constexpr int kLastArgumentFpr = 13;

// Guest address of a stack position's 8-byte slot in the caller's parameter area.
inline uint32_t StackSlot(const PPCContext& ctx, uint32_t position) {
  return ctx.r1.u32 + 0x50 + (position - kRegisterPositions) * 8;
}

template <typename T>
inline void PlaceArg(PPCContext& ctx, uint8_t* base, ArgState& s, T value) {
  static_assert(!std::is_pointer_v<T>, "pass guest addresses (uint32_t), not host pointers");
  const uint32_t position = s.position++;
  if constexpr (std::is_floating_point_v<T>) {
    if (s.fpr <= kLastArgumentFpr) {
      ctx.fpr(s.fpr++) = static_cast<double>(value);
    } else if constexpr (sizeof(T) == 4) {
      kiln::memory::Store<float>(base, StackSlot(ctx, position) + 4, value);
    } else {
      kiln::memory::Store<double>(base, StackSlot(ctx, position), static_cast<double>(value));
    }
  } else {
    static_assert(std::is_integral_v<T> || std::is_enum_v<T>, "unsupported guest argument type");
    // Signed values are sign-extended to 64 bits, narrower unsigned ones zero-extended.
    const uint64_t bits = static_cast<uint64_t>(static_cast<int64_t>(value)) &
                          (std::is_signed_v<T> ? ~0ull : (sizeof(T) >= 8 ? ~0ull : 0xFFFFFFFFull));
    if (position < kRegisterPositions) {
      ctx.gpr(3 + static_cast<int>(position)).u64 = bits;
    } else {
      kiln::memory::Store<uint64_t>(base, StackSlot(ctx, position), bits);
    }
  }
}

template <typename R>
inline R TakeResult(PPCContext& ctx) {
  if constexpr (std::is_void_v<R>) {
    return;
  } else if constexpr (std::is_floating_point_v<R>) {
    return static_cast<R>(ctx.f1);
  } else if constexpr (sizeof(R) == 8) {
    return static_cast<R>(ctx.r3.u64);
  } else if constexpr (std::is_same_v<R, bool>) {
    return (ctx.r3.u32 & 0xFF) != 0;  // guest truth values: callers test the low byte
  } else {
    return static_cast<R>(ctx.r3.u32);
  }
}

template <typename... Args>
inline void PlaceArgs(PPCContext& ctx, [[maybe_unused]] uint8_t* base, Args... args) {
  ArgState s;
  (PlaceArg(ctx, base, s, args), ...);
}

}  // namespace detail

// Direct call of a known guest function.
template <typename R = void, typename... Args>
inline R Call(PPCFunc* fn, PPCContext& ctx, uint8_t* base, Args... args) {
  detail::PlaceArgs(ctx, base, args...);
  fn(ctx, base);
  return detail::TakeResult<R>(ctx);
}

// Call by guest address through the main image's table and the resolver.
template <typename R = void, typename... Args>
inline R CallAt(uint32_t target, PPCContext& ctx, uint8_t* base, Args... args) {
  detail::PlaceArgs(ctx, base, args...);
  CallAddress<kMainImage>(ctx, base, target);
  return detail::TakeResult<R>(ctx);
}

// Virtual call: slot `slot` of the class table whose address is the object's
// first word; the object is the first argument.
template <typename R = void, typename... Args>
inline R CallVirtual(PPCContext& ctx, uint8_t* base, uint32_t object, uint32_t slot, Args... args) {
  uint32_t table = kiln::memory::Load<uint32_t>(base, object);
  uint32_t target = kiln::memory::Load<uint32_t>(base, table + slot * 4);
  detail::PlaceArgs(ctx, base, object, args...);
  CallAddress<kMainImage>(ctx, base, target);
  return detail::TakeResult<R>(ctx);
}

// Call by registered name; a name nothing answers fails loudly at run time.
template <typename R = void, typename... Args>
inline R CallByName(std::string_view name, PPCContext& ctx, uint8_t* base, Args... args) {
  // What the name's guest address dispatches to, so that whatever was put at
  // that address (a test double, a runtime service) answers, as it would for
  // a call by address; else the function registered under the name.
  const uint32_t address = kiln::runtime::GuestAddressOfName(name);
  PPCFunc* fn = address ? kiln::runtime::FindFunction(address) : nullptr;
  if (!fn) fn = kiln::runtime::FindFunctionByName(name);
  if (!fn) kiln::runtime::FailMissingFunction(name);
  return Call<R>(fn, ctx, base, args...);
}

// Guest address of a registered function (known or synthetic), for storing in
// guest memory (class tables, callbacks, thread starts).
inline uint32_t AddressOf(PPCFunc* fn) { return kiln::runtime::GuestAddressOf(fn); }

// A guest stack frame for hand-written guest code: lowers r1 by a 16-byte
// aligned size, writes the back chain, hands out guest addresses of locals
// and restores r1 when it goes out of scope. The bottom 0x80 bytes are the
// linkage and outgoing-argument area (parameter slots at r1 + 0x50 onward,
// room for six stack positions).
class StackFrame {
 public:
  static constexpr uint32_t kLinkageSize = 0x80;

  StackFrame(PPCContext& ctx, uint8_t* base, uint32_t locals_size)
      : ctx_(ctx), base_(base), saved_r1_(ctx.r1.u64) {
    uint32_t size = (kLinkageSize + locals_size + 15u) & ~15u;
    uint32_t old_sp = ctx.r1.u32;
    uint32_t sp = (old_sp - size) & ~15u;
    kiln::memory::Store<uint32_t>(base, sp, old_sp);  // back chain
    ctx.r1.u64 = sp;
    sp_ = sp;
  }
  ~StackFrame() { ctx_.r1.u64 = saved_r1_; }
  StackFrame(const StackFrame&) = delete;
  StackFrame& operator=(const StackFrame&) = delete;

  // Guest address of the local at `offset` in the frame's locals area.
  uint32_t local(uint32_t offset) const { return sp_ + kLinkageSize + offset; }
  uint32_t sp() const { return sp_; }
  uint8_t* host(uint32_t offset) const { return kiln::memory::Translate(base_, local(offset)); }

 private:
  PPCContext& ctx_;
  uint8_t* base_;
  uint64_t saved_r1_;
  uint32_t sp_ = 0;
};

// The engine's fatal assertion: stores the message's guest address into guest
// 0xCAFECAFE, a page that is never committed, so the store faults and the
// crash handler reports it.
[[noreturn]] inline void FatalAssert(uint8_t* base, uint32_t message_address) {
  volatile uint32_t* target = reinterpret_cast<volatile uint32_t*>(kiln::memory::Translate(base, 0xCAFECAFEu));
  *target = __builtin_bswap32(message_address);
  __builtin_trap();  // never reached: the store above faults
}

}  // namespace vel::guest
