// User commands: the command table, the command's buffers, capture from and
// loading into the logic-input arrays, and the command on the wire.
#include <cstring>

#include "base/record.h"
#include "kiln/fpcr.h"
#include "math/constants.h"
#include "memory/memory_manager.h"
#include "netsdk/netsdk.h"
#include "online/net_mgr.h"
#include "online/online.h"
#include "online/user_command.h"
#include "vel/guest_call.h"

KILN_IMAGE_ZERO("OLNetMgr", vel::online::kNetMgr, sizeof(OLNetMgr));
KILN_IMAGE_ZERO("input: logic-input arrays", vel::online::kLogicInputValues, 12);

namespace {

using vel::base::Rec;
using kiln::memory::Load;
using kiln::memory::Store;
namespace ucb = vel::netsdk::bits;

OLNetMgr* CommandMgr(uint8_t* base) { return Rec<OLNetMgr>(base, vel::online::kNetMgr); }
OLNetUserCommand* CommandAt(uint8_t* base, uint32_t c) { return Rec<OLNetUserCommand>(base, c); }

// A size that does not fit 32 bits asks for 0xFFFFFFFF bytes, which no heap gives.
uint32_t CommandBytes(uint64_t count, uint32_t width) {
  const uint64_t bytes = count * width;
  return bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(bytes);
}

uint32_t CommandAlloc(PPCContext& ctx, uint8_t* base, uint32_t size) {
  return vel::memory::Alloc(ctx, base, size, 16, vel::memory::kHeapIdFromTag);
}

struct InputArrays {
  uint32_t values, companion, count;
};
InputArrays LogicInputs(uint8_t* base) {
  return {Load<uint32_t>(base, vel::online::kLogicInputValues), Load<uint32_t>(base, vel::online::kLogicInputCompanion),
          Load<uint32_t>(base, vel::online::kLogicInputCount)};
}

float CommandOne(uint8_t* base) { return Load<float>(base, vel::math::k::kOneA); }
float CommandZero(uint8_t* base) { return Load<float>(base, vel::math::k::kZeroA); }

uint32_t EntryAt(uint8_t* base, uint32_t k) { return CommandMgr(base)->commandEntries + 32 * k; }

void FreeCommandBlocks(PPCContext& ctx, uint8_t* base, uint32_t c) {
  vel::memory::FreeUser(ctx, base, CommandAt(base, c)->inputValues);
  vel::memory::FreeUser(ctx, base, CommandAt(base, c)->extraData);
  CommandAt(base, c)->inputValues = 0;
  CommandAt(base, c)->extraData = 0;
}

void DeletePrevious(PPCContext& ctx, uint8_t* base, uint32_t c) {
  const uint32_t previous = CommandAt(base, c)->previous;
  if (previous != 0) vel::guest::CallVirtual(ctx, base, previous, 0, 1u);
  CommandAt(base, c)->previous = 0;
}

void CopyCommandValues(uint8_t* base, uint32_t to, uint32_t from) {
  const OLNetMgr* m = CommandMgr(base);
  const OLNetUserCommand *d = CommandAt(base, to), *s = CommandAt(base, from);
  if (d->inputValues != 0 && s->inputValues != 0)
    std::memcpy(Rec<uint8_t>(base, d->inputValues), Rec<uint8_t>(base, s->inputValues), size_t(m->commandEntryCount) * 4);
  if (d->extraData != 0 && s->extraData != 0 && m->commandExtraSize != 0)
    std::memcpy(Rec<uint8_t>(base, d->extraData), Rec<uint8_t>(base, s->extraData), m->commandExtraSize);
}

}  // namespace

// (entries P, count E, extra descriptors Q, count X) -> true when accepted.
KILN_GUEST_FUNCTION(vel_OLNetMgr_SetCommandTable, 0x821C4438) {
  kiln::ppc::EnterScalarFpMode(ctx);
  const uint32_t entries = ctx.r3.u32, e = ctx.r4.u32, descs = ctx.r5.u32, x = ctx.r6.u32;
  for (uint32_t k = 0; k < e; ++k) {
    const uint32_t desc = entries + 32 * k + 4;
    vel::online::FitPrecision(base, desc);
    auto* d = Rec<OLNetFieldDesc>(base, desc);
    if (d->sendMode == 2 || d->sendMode == 4) d->sendMode = 1;
    const uint32_t type = d->type;
    if (type != vel::online::kBool && type != vel::online::kFloat && type != vel::online::kRangedFloat) {
      ctx.r3.u64 = 0;
      return;
    }
  }
  const uint32_t entry_bytes = e >= (1u << 27) ? 0xFFFFFFFFu : e * 32;
  const uint32_t desc_bytes = x >= 0x0924924Au ? 0xFFFFFFFFu : x * 28;
  const uint32_t entry_block = CommandAlloc(ctx, base, entry_bytes);
  const uint32_t desc_block = entry_block != 0 ? CommandAlloc(ctx, base, desc_bytes) : 0;
  if (entry_block == 0 || desc_block == 0) {
    // No table without its blocks: nothing is stored.
    vel::memory::FreeUser(ctx, base, entry_block);
    ctx.r3.u64 = 0;
    return;
  }
  std::memmove(Rec<uint8_t>(base, entry_block), Rec<uint8_t>(base, entries), entry_bytes);
  std::memmove(Rec<uint8_t>(base, desc_block), Rec<uint8_t>(base, descs), desc_bytes);
  OLNetMgr* m = CommandMgr(base);
  m->commandEntries = entry_block;
  m->commandEntryCount = e;
  m->commandExtraDescs = desc_block;
  m->commandExtraCount = x;
  const uint32_t size_word = vel::online::kNetMgr + offsetof(OLNetMgr, commandExtraSize);
  for (uint32_t i = 0; i < x; ++i) {
    vel::online::AlignOffset(base, size_word, desc_block + 28 * i);
    Store<uint32_t>(base, size_word, Load<uint32_t>(base, size_word) + vel::online::FieldSize(base, desc_block + 28 * i));
  }
  ctx.r3.u64 = 1;
}

KILN_GUEST_FUNCTION(vel_OLNetUserCommand_AllocBuffers, 0x821C35E8) {
  const uint32_t c = ctx.r3.u32;
  const OLNetMgr* m = CommandMgr(base);
  const uint32_t e = m->commandEntryCount, size = m->commandExtraSize;
  if (e == 0) {
    ctx.r3.u64 = 0;
    return;
  }
  const uint32_t values = CommandAlloc(ctx, base, e >= (1u << 30) ? 0xFFFFFFFFu : e * 4);
  const uint32_t extra = values != 0 ? CommandAlloc(ctx, base, size) : 0;
  if (values == 0 || extra == 0) {
    vel::memory::FreeUser(ctx, base, values);
    ctx.r3.u64 = 0;
    return;
  }
  CommandAt(base, c)->inputValues = values;
  CommandAt(base, c)->extraData = extra;
  CommandAt(base, c)->tickCount = 0;
  ctx.r3.u64 = 1;
}

KILN_GUEST_FUNCTION(vel_OLNetUserCommand_Construct, 0x821C34B8) {
  const uint32_t c = ctx.r3.u32;
  vel::guest::Call(&NetSdkUserCommand_Construct, ctx, base, c, 0u);
  OLNetUserCommand* u = CommandAt(base, c);
  u->classTable = vel::online::kUserCommandClass;
  u->tickCount = 0;
  u->inputValues = 0;
  u->extraData = 0;
  u->previous = 0;
  vel::guest::Call<bool>(&vel_OLNetUserCommand_AllocBuffers, ctx, base, c);
  ctx.r3.u64 = c;
}

KILN_GUEST_FUNCTION(vel_OLNetUserCommand_Destruct, 0x821C3558) {
  const uint32_t c = ctx.r3.u32;
  FreeCommandBlocks(ctx, base, c);
  DeletePrevious(ctx, base, c);
  vel::guest::Call(&NetSdkUserCommand_Destruct, ctx, base, c);
}

KILN_GUEST_FUNCTION(vel_OLNetUserCommand_DeletingDtor, 0x821C3508) {
  const uint32_t c = ctx.r3.u32, flags = ctx.r4.u32;
  vel::guest::Call(&vel_OLNetUserCommand_Destruct, ctx, base, c);
  if (flags & 1) vel::netsdk::Deallocate(ctx, base, c);
}

KILN_GUEST_FUNCTION(vel_OLNetUserCommand_Reset, 0x821C3690) {
  const uint32_t c = ctx.r3.u32;
  vel::guest::Call(&NetSdkUserCommand_reset, ctx, base, c);
  const OLNetMgr* m = CommandMgr(base);
  OLNetUserCommand* u = CommandAt(base, c);
  if (u->inputValues != 0) std::memset(Rec<uint8_t>(base, u->inputValues), 0, size_t(m->commandEntryCount) * 4);
  if (u->extraData != 0) std::memset(Rec<uint8_t>(base, u->extraData), 0, m->commandExtraSize);
  u->tickCount = 0;
  DeletePrevious(ctx, base, c);
}

KILN_GUEST_FUNCTION(vel_OLNetUserCommand_KeepPrevious, 0x821C4120) {
  const uint32_t c = ctx.r3.u32, source = ctx.r4.u32;
  if (CommandAt(base, c)->previous != 0 || source == 0) return;
  const uint32_t p = vel::netsdk::Allocate(ctx, base, sizeof(OLNetUserCommand));
  vel::guest::Call(&vel_OLNetUserCommand_Construct, ctx, base, p);
  CommandAt(base, c)->previous = p;
  CopyCommandValues(base, p, source);
}

KILN_GUEST_FUNCTION(vel_OLNetUserCommand_CaptureInput, 0x821C3720) {
  kiln::ppc::EnterScalarFpMode(ctx);
  const uint32_t c = ctx.r3.u32;
  const uint32_t values = CommandAt(base, c)->inputValues;
  const InputArrays in = LogicInputs(base);
  if (values == 0) return;
  const uint32_t e = CommandMgr(base)->commandEntryCount;
  for (uint32_t k = 0; k < e; ++k) {
    const uint32_t entry = EntryAt(base, k), i = Load<uint32_t>(base, entry);
    if (i >= in.count) continue;  // an index outside the input arrays reads nothing
    const float x = Load<float>(base, in.values + 4 * i);
    const uint32_t type = Load<uint32_t>(base, entry + 4);
    if (type == vel::online::kBool) {
      Store<float>(base, values + 4 * k, x == CommandOne(base) ? CommandOne(base) : CommandZero(base));
    } else if (type == vel::online::kFloat || type == vel::online::kRangedFloat) {
      Store<float>(base, values + 4 * k, x);
      vel::online::SnapToWire(base, entry + 4, values + 4 * k);
    }
  }
}

KILN_GUEST_FUNCTION(vel_OLNetUserCommand_ApplyToInput, 0x821C37F8) {
  const uint32_t c = ctx.r3.u32, save_a = ctx.r4.u32, save_b = ctx.r5.u32;
  const InputArrays in = LogicInputs(base);
  if (save_a != 0 && save_b != 0) {
    std::memmove(Rec<uint8_t>(base, save_a), Rec<uint8_t>(base, in.companion), size_t(in.count) * 4);
    std::memmove(Rec<uint8_t>(base, save_b), Rec<uint8_t>(base, in.values), size_t(in.count) * 4);
  }
  const uint32_t values = CommandAt(base, c)->inputValues;
  if (values == 0) return;
  const uint32_t e = CommandMgr(base)->commandEntryCount;
  for (uint32_t k = 0; k < e; ++k) {
    const uint32_t i = Load<uint32_t>(base, EntryAt(base, k));
    if (i >= in.count) continue;
    const uint32_t v = Load<uint32_t>(base, values + 4 * k);
    Store<uint32_t>(base, in.values + 4 * i, v);
    Store<uint32_t>(base, in.companion + 4 * i, v);
  }
}

KILN_GUEST_FUNCTION(vel_OLNetUserCommand_ApplyWithPrevious, 0x821C3928) {
  const uint32_t c = ctx.r3.u32;
  const InputArrays in = LogicInputs(base);
  const uint32_t values = CommandAt(base, c)->inputValues;
  const uint32_t previous = CommandAt(base, c)->previous;
  const uint32_t before = previous != 0 ? uint32_t(CommandAt(base, previous)->inputValues) : 0u;
  if (values == 0) return;
  const uint32_t e = CommandMgr(base)->commandEntryCount;
  for (uint32_t k = 0; k < e; ++k) {
    const uint32_t i = Load<uint32_t>(base, EntryAt(base, k));
    if (i >= in.count) continue;
    Store<uint32_t>(base, in.values + 4 * i, Load<uint32_t>(base, values + 4 * k));
    Store<float>(base, in.companion + 4 * i, before != 0 ? Load<float>(base, before + 4 * k) : CommandZero(base));
  }
}

// (command, bit-buffer reference, baseline or 0)
KILN_GUEST_FUNCTION(vel_OLNetUserCommand_Write, 0x821C3B00) {
  kiln::ppc::EnterScalarFpMode(ctx);
  const uint32_t c = ctx.r3.u32, buffer = ctx.r4.u32, baseline = ctx.r5.u32;
  vel::guest::Call(&NetSdkUserCommand_write, ctx, base, c, buffer);
  const OLNetMgr* m = CommandMgr(base);
  const uint32_t values = CommandAt(base, c)->inputValues;
  const uint32_t base_values = baseline != 0 ? uint32_t(CommandAt(base, baseline)->inputValues) : 0u;
  const uint32_t e = values != 0 ? uint32_t(m->commandEntryCount) : 0u;
  for (uint32_t k = 0; k < e; ++k) {
    const uint32_t desc = EntryAt(base, k) + 4;
    const auto* d = Rec<OLNetFieldDesc>(base, desc);
    const uint32_t type = d->type;
    const float v = Load<float>(base, values + 4 * k);
    if (d->sendMode == 3 && type != vel::online::kBool) {
      const bool same = base_values != 0 && v == Load<float>(base, base_values + 4 * k);
      ucb::WriteBool(ctx, base, buffer, !same);
      if (same) continue;
    }
    if (type == vel::online::kBool) {
      ucb::WriteBool(ctx, base, buffer, v == CommandOne(base));
    } else if (type == vel::online::kFloat) {
      ucb::WriteFloat32(ctx, base, buffer, v);
    } else if (type == vel::online::kRangedFloat) {
      float lo, hi;
      const uint32_t lo_bits = d->min, hi_bits = d->max;
      std::memcpy(&lo, &lo_bits, 4), std::memcpy(&hi, &hi_bits, 4);
      ucb::WriteRangedFloat32(ctx, base, buffer, v, lo, hi, d->precision);
    }
  }
  const uint32_t extra = CommandAt(base, c)->extraData;
  if (extra != 0) {
    const uint32_t base_extra = baseline != 0 ? uint32_t(CommandAt(base, baseline)->extraData) : 0u;
    vel::online::WriteRecordFields(ctx, base, m->commandExtraDescs, m->commandExtraCount, extra, base_extra, buffer);
  }
  ucb::WriteRangedUInt32(ctx, base, buffer, CommandAt(base, c)->tickCount, 1, 4, true);
  vel::netsdk::ReleaseRef(ctx, base, buffer);
}

// (command, bit-buffer reference) -> false when the kit's own read failed.
KILN_GUEST_FUNCTION(vel_OLNetUserCommand_Read, 0x821C3E28) {
  kiln::ppc::EnterScalarFpMode(ctx);
  const uint32_t c = ctx.r3.u32, buffer = ctx.r4.u32;
  if (!vel::guest::Call<bool>(&NetSdkUserCommand_read, ctx, base, c, buffer)) {
    vel::netsdk::ReleaseRef(ctx, base, buffer);
    ctx.r3.u64 = 0;
    return;
  }
  const OLNetMgr* m = CommandMgr(base);
  const uint32_t values = CommandAt(base, c)->inputValues;
  const uint32_t e = values != 0 ? uint32_t(m->commandEntryCount) : 0u;
  for (uint32_t k = 0; k < e; ++k) {
    const uint32_t desc = EntryAt(base, k) + 4;
    const auto* d = Rec<OLNetFieldDesc>(base, desc);
    const uint32_t type = d->type;
    if (d->sendMode == 3 && type != vel::online::kBool) {
      bool changed = false;
      if (!ucb::ReadBool(base, buffer, changed) || !changed) continue;
    }
    if (type == vel::online::kBool) {
      bool on = false;
      ucb::ReadBool(base, buffer, on);
      Store<float>(base, values + 4 * k, on ? CommandOne(base) : CommandZero(base));
    } else if (type == vel::online::kFloat) {
      float v;
      if (ucb::ReadFloat32(base, buffer, v)) Store<float>(base, values + 4 * k, v);
    } else if (type == vel::online::kRangedFloat) {
      float lo, hi, v;
      const uint32_t lo_bits = d->min, hi_bits = d->max;
      std::memcpy(&lo, &lo_bits, 4), std::memcpy(&hi, &hi_bits, 4);
      if (ucb::ReadRangedFloat32(base, buffer, v, lo, hi, d->precision)) Store<float>(base, values + 4 * k, v);
    }
  }
  const uint32_t extra = CommandAt(base, c)->extraData;
  if (extra != 0) vel::online::ReadRecordFields(ctx, base, m->commandExtraDescs, m->commandExtraCount, extra, buffer);
  uint32_t ticks = 0;
  if (ucb::ReadRangedUInt32(base, buffer, ticks, 1, 4, true)) CommandAt(base, c)->tickCount = ticks;
  vel::netsdk::ReleaseRef(ctx, base, buffer);
  ctx.r3.u64 = 1;
}

namespace {
const kiln::ImageClassSlot kUserCommandSlots[] = {{&vel_OLNetUserCommand_DeletingDtor, 0},
                                                  {&vel_OLNetUserCommand_Write, 0},
                                                  {&vel_OLNetUserCommand_Read, 0},
                                                  {&vel_OLNetUserCommand_Reset, 0}};
}  // namespace
KILN_IMAGE_CLASS_TABLE("OLNetUserCommand", vel::online::kUserCommandClass, kUserCommandSlots);
