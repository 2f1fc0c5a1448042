// Test doubles that record every call a job item makes: routines at guest
// addresses and slots of virtual tables. Each call keeps r3..r10 and f1, f2
// as they were at the call, so tests check both order and arguments. A
// double's result (r3 or f1) and side effects come from an optional effect.
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include "kiln/function_registry.h"
#include "kiln/ppc_context.h"
#include "vel/guest_call.h"

namespace tavel::test {

struct RecordedCall {
  uint32_t target;  // guest address, or the slot number for a slot call
  bool slot;
  uint32_t r[8];  // r3..r10
  double f[2];    // f1, f2
};

struct CallRecorder {
  std::vector<RecordedCall> calls;
  std::map<uint32_t, std::function<void(PPCContext&, uint8_t*)>> effects;       // by address
  std::map<uint32_t, std::function<void(PPCContext&, uint8_t*)>> slot_effects;  // by slot

  // Calls to one address (or one slot), in order.
  std::vector<RecordedCall> To(uint32_t target, bool slot = false) const {
    std::vector<RecordedCall> out;
    for (const auto& c : calls) {
      if (c.target == target && c.slot == slot) out.push_back(c);
    }
    return out;
  }
  // "A(...)" / "slotN" names in call order, for order checks.
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& c : calls) {
      char text[32];
      snprintf(text, sizeof text, c.slot ? "slot%u" : "%08X", c.target);
      out.push_back(text);
    }
    return out;
  }
};
inline CallRecorder* g_recorder = nullptr;

inline void Record(PPCContext& ctx, uint8_t* base, uint32_t target, bool slot) {
  RecordedCall call{target, slot, {}, {ctx.f1, ctx.f2}};
  for (int i = 0; i < 8; ++i) call.r[i] = ctx.gpr(3 + i).u32;
  g_recorder->calls.push_back(call);
  auto& effects = slot ? g_recorder->slot_effects : g_recorder->effects;
  auto it = effects.find(target);
  if (it != effects.end()) it->second(ctx, base);
}

template <uint32_t Address>
void RecordRoutine(PPCContext& ctx, uint8_t* base) {
  Record(ctx, base, Address, false);
}
template <uint32_t N>
void RecordSlot(PPCContext& ctx, uint8_t* base) {
  Record(ctx, base, N, true);
}

// A class table of 40 slots that all record (slot n at 4n).
template <size_t... N>
inline void FillRecordingTable(uint8_t* base, uint32_t table, std::index_sequence<N...>) {
  PPCFunc* fns[] = {&RecordSlot<N>...};
  for (size_t n = 0; n < sizeof...(N); ++n) {
    std::string name = "recorded slot " + std::to_string(n);
    if (!kiln::runtime::FindFunctionByName(name)) kiln::runtime::AssignSyntheticAddress(name, fns[n]);
    kiln::memory::Store<uint32_t>(base, table + 4 * static_cast<uint32_t>(n), kiln::runtime::GuestAddressOfName(name));
  }
}
inline constexpr uint32_t kRecordingSlots = 40;

}  // namespace tavel::test
