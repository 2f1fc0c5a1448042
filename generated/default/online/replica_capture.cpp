// The owner's side of a replica's base state: capture of the object's live
// state with changed-field marks, and rounding of the object's transform and
// velocity to what the wire carries.
#include <bit>
#include <cstring>

#include "base/record.h"
#include "math/constants.h"
#include "online/online.h"
#include "online/replica.h"
#include "online/replica_table.h"
#include "vel/guest_call.h"

namespace {

using vel::base::Load32;
using vel::base::Rec;

constexpr uint32_t kCaptureUpdateWorldMatrix = 0x820EFE88u;
constexpr uint32_t kBodyVelocity = 460, kBodyFlags = 304, kTransformWritten = 0x80000000u;
constexpr uint32_t kModeCompared = 2;

uint32_t FixedDesc(uint32_t table, uint32_t k) { return table + 28 * k; }
uint32_t FixedMode(uint8_t* base, uint32_t table, uint32_t k) { return Rec<OLNetFieldDesc>(base, FixedDesc(table, k))->sendMode; }

// Marks a field's dirty bit through the kit's set-changed operation.
void MarkDirty(PPCContext& ctx, uint8_t* base, uint32_t replica, uint32_t desc) {
  const uint8_t bit = Rec<OLNetFieldDesc>(base, desc)->dirtyBit;
  if (bit & 0x20) return;
  vel::guest::Call(&NetSdkReplica_setChanged, ctx, base, replica + 8, 1u << (bit & 0x1F));
}

// Stores `n` words into the base state at `dest`, comparing first when the
// field's mode is 2; a difference marks the field.
void CaptureWords(PPCContext& ctx, uint8_t* base, uint32_t replica, uint32_t table, uint32_t k, uint32_t dest,
                  const uint32_t* words, uint32_t n) {
  bool changed = false;
  if (FixedMode(base, table, k) == kModeCompared) {
    for (uint32_t i = 0; i < n && !changed; ++i) {
      if (k <= 2) {
        changed = kiln::memory::Load<float>(base, dest + 4 * i) != std::bit_cast<float>(words[i]);
      } else {
        changed = Load32(base, dest + 4 * i) != words[i];
      }
    }
  }
  for (uint32_t i = 0; i < n; ++i) vel::base::Store32(base, dest + 4 * i, words[i]);
  if (changed) MarkDirty(ctx, base, replica, FixedDesc(table, k));
}

}  // namespace

KILN_GUEST_FUNCTION(vel_OLReplica_CaptureBaseState, 0x821C79A0) {
  const uint32_t replica = ctx.r3.u32;
  const OLReplica* r = Rec<OLReplica>(base, replica);
  const uint32_t object = r->boundObject, table = r->fieldTable;
  if (object == 0 || table == 0) return;
  const uint32_t m = vel::online::LiveMatrix(base, object);
  const uint32_t state = replica + offsetof(OLReplica, state);
  uint32_t words[9];
  for (uint32_t i = 0; i < 3; ++i) words[i] = Load32(base, m + 48 + 4 * i);
  CaptureWords(ctx, base, replica, table, 0, state, words, 3);
  for (uint32_t row = 0; row < 3; ++row)
    for (uint32_t c = 0; c < 3; ++c) words[3 * row + c] = Load32(base, m + 16 * row + 4 * c);
  CaptureWords(ctx, base, replica, table, 1, state + 12, words, 9);
  const uint32_t body = Load32(base, object + 24);
  for (uint32_t i = 0; i < 3; ++i)
    words[i] = body != 0 ? Load32(base, body + kBodyVelocity + 4 * i) : Load32(base, vel::math::k::kZeroA);
  CaptureWords(ctx, base, replica, table, 2, state + 48, words, 3);
  const uint32_t instance = Load32(base, object + 20);
  const uint32_t block = vel::online::LogicStateBlock(base, instance);
  // A logic instance without a state record reads 0xFFFF for both words.
  const uint32_t requested = instance == 0 ? 0u : block == 0 ? 0xFFFFu : kiln::memory::Load<uint16_t>(base, block + 2);
  const uint32_t current = instance == 0 ? 0u : block == 0 ? 0xFFFFu : kiln::memory::Load<uint16_t>(base, block);
  CaptureWords(ctx, base, replica, table, 3, state + 60, &requested, 1);
  CaptureWords(ctx, base, replica, table, 4, state + 64, &current, 1);
  const uint32_t controller = Rec<OLReplica>(base, replica)->controller;
  CaptureWords(ctx, base, replica, table, 5, state + 68, &controller, 1);
  if (Rec<OLFieldTable>(base, table)->hasMode1) vel::guest::Call(&NetSdkReplica_setChanged, ctx, base, replica + 8, 1u);

  const uint32_t compare = Rec<OLReplica>(base, replica)->compareCopy;
  const uint32_t storage = Rec<OLReplica>(base, replica)->fieldStorage;
  if (compare == 0 || storage == 0) return;
  // The compare copy packs the send-mode-2 fields with the record's
  // alignment rules.
  uint32_t copy_at = 0;
  vel::online::ForEachRegisteredField(base, table, [&](uint32_t desc, uint32_t at, uint32_t size, uint32_t align) {
    copy_at = (copy_at + align - 1) & ~(align - 1);
    if (Rec<OLNetFieldDesc>(base, desc)->sendMode != kModeCompared) return;
    if (std::memcmp(Rec<uint8_t>(base, storage + at), Rec<uint8_t>(base, compare + copy_at), size) != 0) {
      MarkDirty(ctx, base, replica, desc);
      std::memmove(Rec<uint8_t>(base, compare + copy_at), Rec<uint8_t>(base, storage + at), size);
    }
    copy_at += size;
  });
}

namespace {

// Rounds `n` words through a fixed field's descriptor (in guest scratch at
// `tmp`); true when any component changed. The words take the rounded values.
bool SnapWords(PPCContext& ctx, uint8_t* base, uint32_t desc, uint32_t tmp, uint32_t* words, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) vel::base::Store32(base, tmp + 4 * i, words[i]);
  vel::guest::Call(&OLNetField_SnapToWire, ctx, base, desc, tmp);
  bool changed = false;
  for (uint32_t i = 0; i < n; ++i) {
    const float now = kiln::memory::Load<float>(base, tmp + 4 * i);
    if (now != std::bit_cast<float>(words[i])) changed = true;
    words[i] = std::bit_cast<uint32_t>(now);
  }
  return changed;
}

}  // namespace

KILN_GUEST_FUNCTION(vel_OLReplica_SnapToWirePrecision, 0x821C7E30) {
  const uint32_t replica = ctx.r3.u32;
  const uint32_t object = Rec<OLReplica>(base, replica)->boundObject, table = Rec<OLReplica>(base, replica)->fieldTable;
  if (object == 0 || table == 0) return;
  const uint32_t m = vel::online::LiveMatrix(base, object);
  const uint32_t body = Load32(base, object + 24);
  vel::guest::StackFrame frame(ctx, base, 64);
  const uint32_t tmp = frame.local(0);
  uint32_t position[3], rows[9];
  for (uint32_t i = 0; i < 3; ++i) position[i] = Load32(base, m + 48 + 4 * i);
  for (uint32_t row = 0; row < 3; ++row)
    for (uint32_t c = 0; c < 3; ++c) rows[3 * row + c] = Load32(base, m + 16 * row + 4 * c);
  bool moved = FixedMode(base, table, 0) != 0 && SnapWords(ctx, base, FixedDesc(table, 0), tmp, position, 3);
  if (FixedMode(base, table, 1) != 0 && SnapWords(ctx, base, FixedDesc(table, 1), tmp, rows, 9)) moved = true;
  if (moved) {
    for (uint32_t i = 0; i < 3; ++i) vel::base::Store32(base, m + 48 + 4 * i, position[i]);
    for (uint32_t row = 0; row < 3; ++row)
      for (uint32_t c = 0; c < 3; ++c) vel::base::Store32(base, m + 16 * row + 4 * c, rows[3 * row + c]);
    if (body != 0) {
      vel::guest::CallByName("vel_PSBody_RefreshTransform", ctx, base, body);
      vel::base::Store32(base, body + kBodyFlags, Load32(base, body + kBodyFlags) | kTransformWritten);
    } else {
      vel::guest::CallAt(kCaptureUpdateWorldMatrix, ctx, base, object);
    }
  }
  if (FixedMode(base, table, 2) != 0 && body != 0) {
    uint32_t velocity[3];
    for (uint32_t i = 0; i < 3; ++i) velocity[i] = Load32(base, body + kBodyVelocity + 4 * i);
    if (SnapWords(ctx, base, FixedDesc(table, 2), tmp, velocity, 3))
      for (uint32_t i = 0; i < 3; ++i) vel::base::Store32(base, body + kBodyVelocity + 4 * i, velocity[i]);
  }
}
