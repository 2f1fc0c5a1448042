// End-of-package processing: the package's load records sorted by their
// place in the file, one read list for the package stream, the reads in
// file order on the thread that reads the package, and the acquisition of
// the resources the package holds.
#include "base/record.h"
#include "base/thread_data.h"
#include "files/packages/packages.h"
#include "files/resources/discardable.h"
#include "files/resources/resource_manager.h"
#include "kiln/logging.h"
#include "memory/linear_alloc.h"
#include "memory/memory_manager.h"
#include "resource_types/audio_cue.h"
#include "resource_types/texture.h"
#include "stream/bu_stream.h"
#include "vel/guest_call.h"
#include "vel/mem.h"

#include <algorithm>
#include <cstring>

using vel::base::Rec;
using vel::guest::Call;

namespace vel::resources {
namespace {

constexpr uint32_t kEopRecordBytes = sizeof(RZDiscardableWorkRecord);

uint32_t EopKey(uint8_t* base, uint32_t list, uint32_t i) {
  return Rec<RZDiscardableWorkRecord>(base, list + i * kEopRecordBytes)->dataOffset;
}

void EopSwap(uint8_t* base, uint32_t list, uint32_t i, uint32_t j) {
  uint8_t tmp[kEopRecordBytes];
  uint8_t* a = kiln::memory::Translate(base, list + i * kEopRecordBytes);
  uint8_t* b = kiln::memory::Translate(base, list + j * kEopRecordBytes);
  std::memcpy(tmp, a, kEopRecordBytes);
  std::memcpy(a, b, kEopRecordBytes);
  std::memcpy(b, tmp, kEopRecordBytes);
}

bool EopIsThreadLoadedType(uint32_t type_code) { return type_code < 30 && ((kThreadLoadedTypes >> type_code) & 1) != 0; }

bool EopLinks(PPCContext& ctx, uint8_t* base, uint32_t resource) {
  return (vel::guest::CallVirtual<uint32_t>(ctx, base, resource, kSlotLink) & 0xFF) != 0;
}

// The package's acquisition priority: 3 - priority class for classes 0 to
// 3, else 1.
uint32_t EopPriority(uint8_t* base, uint32_t package) {
  uint32_t c = package != 0 ? static_cast<uint32_t>(Rec<PKPackage>(base, package)->priorityClass) : 2;
  return c <= 3 ? 3 - c : 1;
}

}  // namespace
}  // namespace vel::resources

// (list, index, last index): sift-down of a max-heap of 24-byte records
// keyed by their data offset.
KILN_GUEST_FUNCTION(vel_RZLoadList_SiftDown, 0x82178CB0) {
  using namespace vel::resources;
  uint32_t list = ctx.r3.u32, j = ctx.r4.u32, last = ctx.r5.u32;
  for (;;) {
    uint64_t left = uint64_t(j) * 2 + 1;
    if (left > last) return;
    uint32_t child = static_cast<uint32_t>(left);
    if (child < last && EopKey(base, list, child) < EopKey(base, list, child + 1)) ++child;
    if (EopKey(base, list, j) >= EopKey(base, list, child)) return;
    EopSwap(base, list, j, child);
    j = child;
  }
}

// (library): heap sort of the load records, ascending by data offset.
KILN_GUEST_FUNCTION(vel_RZLoadList_Sort, 0x82178D98) {
  using namespace vel::resources;
  uint32_t library = ctx.r3.u32;
  auto* lib = Rec<RZPackageResourceLibrary>(base, library);
  uint32_t list = lib->loadRecords, n = lib->loadRecordCount;
  if (list == 0 || n < 2) return;
  for (uint32_t i = n / 2; i-- > 0;) Call(&vel_RZLoadList_SiftDown, ctx, base, list, i, n - 1);
  for (uint32_t last = n - 1; last > 0; --last) {
    EopSwap(base, list, 0, last);
    Call(&vel_RZLoadList_SiftDown, ctx, base, list, 0u, last - 1);
  }
}
KILN_GUEST_ALIAS(vel_RZResourceMgrBC_SortLoadRecords, vel_RZLoadList_Sort);

// (package stream, library, package index): under the package's lock, one
// read list for the records this package loads, then their reads in order.
KILN_GUEST_FUNCTION(vel_RZResourceMgrBC_LoadPackageList, 0x821784E8) {
  using namespace vel::resources;
  uint32_t stream = ctx.r3.u32, library = ctx.r4.u32, index = ctx.r5.u32;
  uint32_t package = index < kMaxPackageIndex ? vel::base::Load32(base, kPackageTable + 4 * index) : 0;
  if (package == 0) {
    KILN_LOG_ERROR(vel, "[resource] package {} has no record: its data is not read", index);
    return;
  }
  const uint32_t lock = package + static_cast<uint32_t>(offsetof(PKPackage, lock));
  vel::base::Lock(ctx, base, lock);
  auto* lib = Rec<RZPackageResourceLibrary>(base, library);
  const uint32_t records = lib->loadRecords, n = lib->loadRecordCount;

  vel::guest::StackFrame frame(ctx, base, sizeof(MMScratchPiece) + kEopRecordBytes);
  const uint32_t piece = frame.local(0), copy = frame.local(sizeof(MMScratchPiece));
  std::memset(kiln::memory::Translate(base, piece), 0, sizeof(MMScratchPiece));
  Call(&vel_MMScratchStack_Alloc, ctx, base, piece, n * static_cast<uint32_t>(sizeof(RZReadRange)));
  const uint32_t ranges = Rec<MMScratchPiece>(base, piece)->address;

  // Each range runs to the next record's offset (listed or not), the last
  // one to the end of the stream.
  const uint32_t stream_end = static_cast<uint32_t>(static_cast<uint64_t>(Rec<BUStream>(base, stream)->size));
  uint32_t count = 0;
  for (uint32_t i = 0; i < n; ++i) {
    auto* r = Rec<RZDiscardableWorkRecord>(base, records + i * kEopRecordBytes);
    uint32_t resource = r->resource, offset = r->dataOffset, owner = r->package;
    if (resource == 0 || owner != index || !EopLinks(ctx, base, resource)) continue;
    uint32_t next = i + 1 < n ? EopKey(base, records, i + 1) : stream_end;
    uint32_t range = ranges + count * static_cast<uint32_t>(sizeof(RZReadRange));
    Rec<RZReadRange>(base, range)->offset = offset;
    Rec<RZReadRange>(base, range)->length = next - offset;
    ++count;
  }
  vel::guest::CallVirtual(ctx, base, stream, kStreamSetReadList, ranges, count);

  const bool keep_here = (vel::packages::Flags(base, package) & vel::packages::flag::kQueued) != 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (*kiln::memory::Translate(base, kAbortByte) != 0) break;
    uint32_t record = records + i * kEopRecordBytes;
    auto* r = Rec<RZDiscardableWorkRecord>(base, record);
    uint32_t resource = r->resource, owner = r->package;
    if (resource == 0 || owner != index || !EopLinks(ctx, base, resource)) continue;
    SetFlags(base, resource, kFlagLoadAttempted);
    std::memcpy(kiln::memory::Translate(base, copy), kiln::memory::Translate(base, record), kEopRecordBytes);
    vel::guest::CallByName<uint32_t>(kLoaderLoadDiscardableData, ctx, base, stream, copy, package, keep_here ? 1u : 0u);
  }

  vel::guest::CallVirtual(ctx, base, stream, kStreamSetReadList, 0u, 0u);
  Call(&vel_MMScratchStack_Release, ctx, base, piece);
  vel::base::Unlock(ctx, base, lock);
}
KILN_GUEST_ALIAS(vel_RZResourceMgrBC_StartPackageLoads, vel_RZResourceMgrBC_LoadPackageList);

// (stream, package index): the package's load records (entries of the
// types the loading thread loads), the others linked at once (0x81 when
// their Link answers), then the sort and the reads.
KILN_GUEST_FUNCTION(vel_RZResourceMgrBC_OnPackageRead, 0x82178898) {
  using namespace vel::resources;
  uint32_t stream = ctx.r3.u32, index = ctx.r4.u32;
  uint32_t library = index < kMaxPackageIndex ? static_cast<uint32_t>(Rec<RZResourceMgrBC>(base, kResourceMgr)->libraries[index]) : 0;
  if (library == 0) return;
  uint32_t total = 0;
  for (uint32_t t = 0; t < kLibraryTypes; ++t) {
    ForEachLibraryEntry(base, library, t, [&](uint32_t, uint32_t resource) {
      if (EopIsThreadLoadedType(Rec<RZResource>(base, resource)->typeCode)) ++total;
    });
  }
  uint32_t records = 0;
  if (total != 0) {
    records = vel::memory::Alloc(ctx, base, total * kEopRecordBytes);
    if (records == 0) {
      KILN_LOG_ERROR(vel, "[resource] no memory for package {}'s {} load records", index, total);
      total = 0;
    } else {
      std::memset(kiln::memory::Translate(base, records), 0, total * kEopRecordBytes);
    }
  }
  {
    auto* lib = Rec<RZPackageResourceLibrary>(base, library);
    uint32_t old = lib->loadRecords;
    lib->loadRecords = records;
    lib->loadRecordCount = total;
    vel::memory::FreeUser(ctx, base, old);
  }
  uint32_t filled = 0;
  for (uint32_t t = 0; t < kLibraryTypes; ++t) {
    ForEachLibraryEntry(base, library, t, [&](uint32_t entry, uint32_t resource) {
      if (!EopIsThreadLoadedType(Rec<RZResource>(base, resource)->typeCode)) {
        if (EopLinks(ctx, base, resource)) SetFlags(base, resource, kFlagResident | kFlagLoadAttempted);
        return;
      }
      if (filled >= total) return;
      auto* e = Rec<RZPackageResourceEntry>(base, entry);
      auto* r = Rec<RZDiscardableWorkRecord>(base, records + filled * kEopRecordBytes);
      r->resource = resource;
      r->dataOffset = e->dataOffset;
      r->package = e->package;
      r->kind = kRequestLoad;
      ++filled;
    });
  }
  Call(&vel_RZLoadList_Sort, ctx, base, library);
  Call(&vel_RZResourceMgrBC_LoadPackageList, ctx, base, stream, library, index);
}
KILN_GUEST_ALIAS(vel_PAK_FinishPackageResources, vel_RZResourceMgrBC_OnPackageRead);

// (package index): acquires, at the package's priority, the data of every
// resource the package holds (its referenced lists).
KILN_GUEST_FUNCTION(vel_PAK_EndOfPackage, 0x821787A8) {
  using namespace vel::resources;
  uint32_t index = ctx.r3.u32;
  if (index >= kMaxPackageIndex) return;
  uint32_t library = Rec<RZResourceMgrBC>(base, kResourceMgr)->libraries[index];
  if (library == 0) return;
  uint32_t priority = EopPriority(base, vel::base::Load32(base, kPackageTable + 4 * index));
  vel::guest::StackFrame frame(ctx, base, 16);
  uint32_t entry = frame.local(0);
  for (uint32_t t = 0; t < kLibraryTypes; ++t) {
    for (uint32_t i = 0;; ++i) {
      auto* lib = Rec<RZPackageResourceLibrary>(base, library);
      if (i >= lib->acquiredCounts[t] || lib->acquired[t] == 0) break;
      uint32_t resource = vel::base::Load32(base, lib->acquired[t] + 4 * i);
      if (resource == 0) continue;
      vel::base::Store32(base, entry, 0);
      vel::base::Store32(base, entry + 4, resource);
      vel::guest::CallAt<uint32_t>(kLoadDiscardableData, ctx, base,
                                   resource + static_cast<uint32_t>(offsetof(RZResource, state)), entry, priority);
    }
  }
}

// (package index, active): on deactivation of a package that loads full
// textures (load flag 0x4), each of its textures whose full version is
// wanted stops wanting it and gets a refresh back to the version it can use
// (build reduced when the full one is in use, else build full), queued at
// level 2.
KILN_GUEST_FUNCTION(vel_RZResourceMgrBC_SetPackageActive, 0x82179088) {
  using namespace vel::resources;
  namespace rt = vel::resource_types;
  uint32_t index = ctx.r3.u32;
  bool active = (ctx.r4.u32 & 0xFF) != 0;
  if (active || index >= kMaxPackageIndex) return;
  uint32_t package = vel::base::Load32(base, kPackageTable + 4 * index);
  uint32_t library = Rec<RZResourceMgrBC>(base, kResourceMgr)->libraries[index];
  if (package == 0 || library == 0) return;
  if ((static_cast<uint32_t>(Rec<PKPackage>(base, package)->loadFlags) & vel::packages::load::kHighResTextures) == 0) return;
  constexpr uint32_t kTextures = 4;  // type code of RZTexture
  ForEachLibraryEntry(base, library, kTextures, [&](uint32_t, uint32_t texture) {
    auto* t = Rec<RZTexture>(base, texture);
    uint32_t current = t->current;
    if (current == 0 || vel::base::Load32(base, current + rt::kAssetStreamingWord) == 0xFFFFFFFFu || t->fullWanted == 0)
      return;
    t->fullWanted = 0;
    t->requests = t->requests | (t->fullInUse <= 0 ? rt::kTextureRequestBuildFull : rt::kTextureRequestBuildReduced);
    Call<uint32_t>(&vel_RZResourceMgrBC_AddResToRefresh, ctx, base, texture, 2u);
  });
}
KILN_GUEST_ALIAS(vel_PKPackage_ReleaseFullTextures, vel_RZResourceMgrBC_SetPackageActive);

// (library): points the package's audio cues at the bank entries of the
// current language. References of bank-entry lists whose target is 0 (not
// found by an earlier relink) are passed over.
KILN_GUEST_FUNCTION(vel_RZResourceMgrBC_RelinkAudioCueLanguage, 0) {
  using namespace vel::resources;
  namespace rt = vel::resource_types;
  uint32_t library = ctx.r3.u32;
  constexpr uint32_t kCues = 13;  // type code of RZAudioCue
  ForEachLibraryEntry(base, library, kCues, [&](uint32_t, uint32_t cue) {
    uint32_t language = vel::guest::CallByName<uint32_t>(kAudioLanguageIndex, ctx, base,
                                                         vel::base::Load32(base, vel::packages::kLanguage));
    uint32_t tracks = Rec<RZAudioCue>(base, cue)->tracks;
    uint32_t track_count = Rec<RZAudioCue>(base, cue)->header.trackCount;
    for (uint32_t t = 0; tracks != 0 && t < track_count; ++t) {
      auto* track = Rec<RZAudioCueTrack>(base, tracks + t * static_cast<uint32_t>(sizeof(RZAudioCueTrack)));
      uint32_t entries = track->entries, entry_count = track->entryCount;
      for (uint32_t e = 0; entries != 0 && e < entry_count; ++e) {
        auto* entry = Rec<RZAudioCueEntry>(base, entries + e * static_cast<uint32_t>(sizeof(RZAudioCueEntry)));
        if (entry->kind != rt::kCueEntryWeighted || (entry->flags & rt::kCueEntryBankRefs) == 0) continue;
        uint32_t refs = entry->refs, n = entry->refCount;
        for (uint32_t i = 0; refs != 0 && i < n; ++i) {
          uint32_t ref = refs + 8 * i;
          uint32_t target = vel::base::Load32(base, ref + 4);
          if (target == 0) continue;
          uint32_t id = vel::base::Load32(base, target);
          uint32_t found = vel::guest::CallByName<uint32_t>(kAudioBankFindEntry, ctx, base, id, language);
          vel::base::Store32(base, ref, rt::kCueRefBankEntry);
          vel::base::Store32(base, ref + 4, found);
        }
      }
    }
  });
}
