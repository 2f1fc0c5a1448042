// Subtitle events (event 59) that accompany spoken lines, sent to the
// listener the logic API registered.
#include <cstring>

#include "text/text_support.h"

using kiln::memory::Load;
using vel::guest::Call;
using vel::guest::CallAt;
using namespace vel::text;

namespace {

constexpr uint32_t kAllOnes = 0xFFFFFFFFu;

SubtitleEvent* Event(uint8_t* base, uint32_t a) { return reinterpret_cast<SubtitleEvent*>(kiln::memory::Translate(base, a)); }

// Sub-string count and the times of sub-string 0 of a package line.
void FillPackageLine(PPCContext& ctx, uint8_t* base, uint32_t event, uint32_t package, uint32_t handle) {
  uint32_t line = PackageLine(base, package, handle);
  Event(base, event)->subStringCount = line != 0 ? Load<uint32_t>(base, line + offsetof(PKStringLine, subStringCount)) : 0u;
  CallAt<uint32_t>(kPackageFindSubStringTime, ctx, base, package, (handle >> 16) & 0xFu, handle & 0xFFFFu, 0u,
                   event + uint32_t(offsetof(SubtitleEvent, timeA)), event + uint32_t(offsetof(SubtitleEvent, timeB)));
}

}  // namespace

KILN_GUEST_FUNCTION(vel_StringTable_SendSubtitleEvent, 0x82181940) {
  uint32_t caller = ctx.r3.u32, object = ctx.r4.u32, word = ctx.r5.u32, index = ctx.r6.u32;
  uint32_t listener = Load<uint32_t>(base, kSubtitleListener);
  uint32_t handle = Load<uint32_t>(base, caller + 4);
  if (listener == 0 || handle == kAllOnes) return;
  uint32_t package = 0;
  if ((handle >> 20) != 0) {
    package = PackageOf(base, handle);
    if (package == 0) return;
  }
  vel::guest::StackFrame frame(ctx, base, sizeof(SubtitleEvent));
  uint32_t event = frame.local(0);
  std::memset(frame.host(0), 0, sizeof(SubtitleEvent));
  auto* e = Event(base, event);
  e->objectWord264 = object != 0 ? Load<uint32_t>(base, object + 264) : kAllOnes;
  e->objectWord268 = object != 0 ? Load<uint32_t>(base, object + 268) : kAllOnes;
  e->handle = handle;
  if (package != 0) {
    FillPackageLine(ctx, base, event, package, handle);
  } else {
    uint32_t slot = handle & 0xFFFFu;
    uint32_t lines = slot < kSlotCount ? Load<uint32_t>(base, kSlotLineIndexes + 4 * slot) : 0u;
    e->subStringCount = lines != 0 ? Load<uint32_t>(base, lines) : 0u;
    Call<uint32_t>(&vel_StringTable_GetSlotLineTimes, ctx, base, slot, 0u,
                   event + uint32_t(offsetof(SubtitleEvent, timeA)), event + uint32_t(offsetof(SubtitleEvent, timeB)));
  }
  e->word4 = Load<uint32_t>(base, caller + 8);
  e->word7 = Load<uint32_t>(base, caller + 12);
  e->word8 = word;
  e->audioValue = object != 0 ? CallAt<uint32_t>(kGameObjGetAudioValue, ctx, base, object, index) : word;
  CallAt(kEngineDispatchEvent, ctx, base, listener, kSubtitleEventId, event);
}

KILN_GUEST_FUNCTION(vel_StringTable_SendPackageSubtitleEvent, 0x82181AD8) {
  uint32_t handle = ctx.r3.u32, word = ctx.r4.u32;
  float value = float(ctx.f1);
  uint32_t listener = Load<uint32_t>(base, kSubtitleListener);
  if (listener == 0 || handle == kAllOnes || handle == 0 || (handle >> 20) == 0) return;
  uint32_t package = PackageOf(base, handle);
  if (package == 0) return;
  vel::guest::StackFrame frame(ctx, base, sizeof(SubtitleEvent));
  uint32_t event = frame.local(0);
  std::memset(frame.host(0), 0, sizeof(SubtitleEvent));
  auto* e = Event(base, event);
  e->objectWord264 = kAllOnes;
  e->objectWord268 = kAllOnes;
  e->handle = handle;
  FillPackageLine(ctx, base, event, package, handle);
  e->word4 = word;
  kiln::memory::Store<float>(base, event + uint32_t(offsetof(SubtitleEvent, word7)), value);
  CallAt(kEngineDispatchEvent, ctx, base, listener, kSubtitleEventId, event);
}
