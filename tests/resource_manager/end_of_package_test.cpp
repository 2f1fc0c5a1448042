// End of a package's read: load records sorted by file offset, one read
// list for the package stream, reads in file order, held resources
// acquired at the package's priority.
#include <algorithm>

#include "manager_fixture.h"

#include "files/packages/packages.h"
#include "resource_types/audio_cue.h"
#include "resource_types/texture.h"
#include "stream/bu_stream.h"

namespace tavel::test {
namespace {

using namespace vel::resources;

struct EopRead {
  uint32_t stream, resource, offset, index, package, keep;
};
std::vector<EopRead> g_eop_reads;
std::vector<std::vector<std::pair<uint64_t, uint32_t>>> g_eop_lists;
std::vector<uint32_t> g_eop_unlinked;  // resources whose Link answers false
std::vector<std::pair<uint32_t, uint32_t>> g_eop_acquired;  // (resource, priority)
uint32_t g_eop_quit_after = 0xFFFFFFFFu;

class EndOfPackageTest : public ManagerTest {
 protected:
  static constexpr uint32_t kIndex = 5;

  void SetUp() override {
    ManagerTest::SetUp();
    Construct();
    g_eop_reads.clear();
    g_eop_lists.clear();
    g_eop_unlinked.clear();
    g_eop_acquired.clear();
    g_eop_quit_after = 0xFFFFFFFFu;
    Store<uint8_t>(kAbortByte, 0);
    SlotDouble(6, "link", +[](PPCContext& c, uint8_t*) {
      c.r3.u64 = std::count(g_eop_unlinked.begin(), g_eop_unlinked.end(), c.r3.u32) ? 0 : 1;
    });
    const char* name = kLoaderLoadDiscardableData;
    PPCFunc* read = +[](PPCContext& c, uint8_t* b) {
      uint32_t rec = c.r4.u32;
      g_eop_reads.push_back({c.r3.u32, vel::base::Load32(b, rec), vel::base::Load32(b, rec + 4),
                             kiln::memory::Load<uint16_t>(b, rec + 8), c.r5.u32, c.r6.u32});
      if (g_eop_reads.size() == g_eop_quit_after) kiln::memory::Store<uint8_t>(b, kAbortByte, 1);
      c.r3.u64 = 1;
    };
    DoubleName(name, read);
    Double(kLoadDiscardableData, +[](PPCContext& c, uint8_t* b) {
      g_eop_acquired.push_back({vel::base::Load32(b, c.r4.u32 + 4), c.r5.u32});
      c.r3.u64 = 1;
    });
    // The package record and its lock.
    package_ = Alloc(sizeof(PKPackage));
    std::memset(vel::mem::at<uint8_t>(package_), 0, sizeof(PKPackage));
    vel::mem::at<PKPackage>(package_)->index = kIndex;
    vel::base::InitLock(ctx(), base(), package_ + offsetof(PKPackage, lock));
    Store<uint32_t>(vel::packages::kPackageTable + 4 * kIndex, package_);
    // A scratch stack for the read ranges.
    auto* data = vel::mem::at<MTStaticThreadData>(vel::base::ThreadData(ctx(), base()));
    data->scratchBase = Alloc(0x4000);
    data->scratchCapacity = 0x4000;
    data->scratchUsed = 0;
    // The package stream: 1000 bytes; its slot 6 records the read list.
    stream_table_ = Alloc(64);
    for (uint32_t s = 0; s < 16; ++s) Store<uint32_t>(stream_table_ + 4 * s, 0);
    PPCFunc* set_list = +[](PPCContext& c, uint8_t* b) {
      std::vector<std::pair<uint64_t, uint32_t>> list;
      for (uint32_t i = 0; i < c.r5.u32; ++i)
        list.push_back({kiln::memory::Load<uint64_t>(b, c.r4.u32 + 16 * i), vel::base::Load32(b, c.r4.u32 + 16 * i + 8)});
      g_eop_lists.push_back(list);
    };
    Store<uint32_t>(stream_table_ + 24, kiln::runtime::AssignSyntheticAddress("end of package test read list", set_list));
    stream_ = Alloc(sizeof(BUMemStream));
    std::memset(vel::mem::at<uint8_t>(stream_), 0, sizeof(BUMemStream));
    Store<uint32_t>(stream_, stream_table_);
    vel::mem::at<BUStream>(stream_)->size = 1000;
  }
  // Package 5's library entry list of type code `type` over fresh resources
  // of that type code at the given data offsets.
  std::vector<uint32_t> Entries(uint16_t type, std::vector<uint32_t> offsets, uint16_t package = kIndex) {
    std::vector<uint32_t> rs;
    for (size_t i = 0; i < offsets.size(); ++i) rs.push_back(Res(type, 0x1000 * type + static_cast<uint32_t>(i)));
    uint32_t lib = Library(kIndex, type, rs);
    for (size_t i = 0; i < offsets.size(); ++i) {
      auto* e = vel::mem::at<RZPackageResourceEntry>(vel::mem::at<RZPackageResourceLibrary>(lib)->entries[type] + 16 * i);
      e->dataOffset = offsets[i];
      e->package = package;
    }
    return rs;
  }
  void Finish() { Call(&vel_RZResourceMgrBC_OnPackageRead, stream_, kIndex); }
  uint32_t ScratchUsed() { return vel::mem::at<MTStaticThreadData>(vel::base::ThreadData(ctx(), base()))->scratchUsed; }

  uint32_t package_ = 0, stream_ = 0, stream_table_ = 0;
};

using Ranges = std::vector<std::pair<uint64_t, uint32_t>>;

// Offsets 100, 40 and 400 in a 1000-byte stream: the list {40, 60},
// {100, 300}, {400, 600}; the reads in that order with load attempted set;
// resources of other types are linked at once (0x81); the list is cleared.
TEST_F(EndOfPackageTest, ReadListAndReadsInFileOrder) {
  auto tex = Entries(4, {100, 40, 400});
  auto other = Entries(2, {7});
  Finish();
  ASSERT_EQ(g_eop_lists.size(), 2u);
  EXPECT_EQ(g_eop_lists[0], (Ranges{{40, 60}, {100, 300}, {400, 600}}));
  EXPECT_TRUE(g_eop_lists[1].empty());
  ASSERT_EQ(g_eop_reads.size(), 3u);
  const uint32_t order[3] = {tex[1], tex[0], tex[2]};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(g_eop_reads[i].resource, order[i]);
    EXPECT_EQ(g_eop_reads[i].stream, stream_);
    EXPECT_EQ(g_eop_reads[i].package, package_);
    EXPECT_EQ(g_eop_reads[i].index, kIndex);
    EXPECT_EQ(g_eop_reads[i].keep, 0u);
    EXPECT_NE(Flags(order[i]) & kFlagLoadAttempted, 0u);
  }
  auto* lib = vel::mem::at<RZPackageResourceLibrary>(M()->libraries[kIndex]);
  EXPECT_EQ(lib->loadRecordCount, 3u);
  EXPECT_EQ(Flags(other[0]) & 0x81u, 0x81u);
  EXPECT_EQ(ScratchUsed(), 0u);
  EXPECT_EQ(Load<uint32_t>(package_ + offsetof(PKPackage, lock)), 0u);  // released
}

// A record whose Link answers false is neither listed nor read but still
// bounds the range before it; a record of another package likewise; the
// package's flag 0x4 asks the reads to keep models on this thread.
TEST_F(EndOfPackageTest, SkippedRecordsStillBoundTheirNeighbours) {
  auto tex = Entries(4, {100, 300, 500, 800});
  vel::mem::at<RZPackageResourceEntry>(vel::mem::at<RZPackageResourceLibrary>(M()->libraries[kIndex])->entries[4] + 48)->package = 9;
  g_eop_unlinked.push_back(tex[1]);
  vel::packages::OrFlags(base(), package_, vel::packages::flag::kQueued);
  Finish();
  EXPECT_EQ(g_eop_lists[0], (Ranges{{100, 200}, {500, 300}}));
  ASSERT_EQ(g_eop_reads.size(), 2u);
  EXPECT_EQ(g_eop_reads[0].resource, tex[0]);
  EXPECT_EQ(g_eop_reads[1].resource, tex[2]);
  EXPECT_EQ(g_eop_reads[0].keep, 1u);
  EXPECT_EQ(Flags(tex[1]) & kFlagLoadAttempted, 0u);
}

// Once the quit flag is set no further data is read; the list is still
// cleared and the lock released.
TEST_F(EndOfPackageTest, QuitStopsTheReads) {
  Entries(4, {10, 20, 30});
  g_eop_quit_after = 1;
  Finish();
  EXPECT_EQ(g_eop_reads.size(), 1u);
  ASSERT_EQ(g_eop_lists.size(), 2u);
  EXPECT_TRUE(g_eop_lists[1].empty());
  EXPECT_EQ(Load<uint32_t>(package_ + offsetof(PKPackage, lock)), 0u);
}

// The heap sort against std::sort: keys 5, 1, 3 give 1, 3, 5, and larger
// tables with repeats come out ascending with the same records.
TEST_F(EndOfPackageTest, LoadRecordsSortAscending) {
  std::vector<std::vector<uint32_t>> tables = {{5, 1, 3}, {7}, {2, 2, 1}, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0},
                                               {0xFFFFFFFFu, 0, 0x80000000u, 1, 0x7FFFFFFFu}};
  for (const auto& keys : tables) {
    uint32_t lib = MMAlloc(sizeof(RZPackageResourceLibrary));
    std::memset(vel::mem::at<uint8_t>(lib), 0, sizeof(RZPackageResourceLibrary));
    uint32_t n = static_cast<uint32_t>(keys.size());
    uint32_t list = MMAlloc(24 * n);
    for (uint32_t i = 0; i < n; ++i) {
      Store<uint32_t>(list + 24 * i, 100 + i);
      Store<uint32_t>(list + 24 * i + 4, keys[i]);
    }
    vel::mem::at<RZPackageResourceLibrary>(lib)->loadRecords = list;
    vel::mem::at<RZPackageResourceLibrary>(lib)->loadRecordCount = n;
    Call(&vel_RZLoadList_Sort, lib);
    auto sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    for (uint32_t i = 0; i < n; ++i) {
      EXPECT_EQ(Load<uint32_t>(list + 24 * i + 4), sorted[i]);
      uint32_t who = Load<uint32_t>(list + 24 * i) - 100;
      ASSERT_LT(who, n);
      EXPECT_EQ(keys[who], sorted[i]);
    }
  }
}

// Held resources are acquired at 3 - priority class (classes 0..3), else 1.
TEST_F(EndOfPackageTest, HeldResourcesAreAcquiredAtThePackagePriority) {
  uint32_t a = Res(4, 1), b = Res(6, 2);
  uint32_t lib = Library(kIndex, 4, {});
  uint32_t list4 = MMAlloc(8), list6 = MMAlloc(4);
  Store<uint32_t>(list4, 0);
  Store<uint32_t>(list4 + 4, a);
  Store<uint32_t>(list6, b);
  auto* l = vel::mem::at<RZPackageResourceLibrary>(lib);
  l->acquired[4] = list4;
  l->acquiredCounts[4] = 2;
  l->acquired[6] = list6;
  l->acquiredCounts[6] = 1;
  for (auto [cls, priority] : {std::pair{2u, 1u}, {7u, 1u}, {0u, 3u}, {3u, 0u}}) {
    g_eop_acquired.clear();
    vel::mem::at<PKPackage>(package_)->priorityClass = cls;
    Call(&vel_PAK_EndOfPackage, kIndex);
    EXPECT_EQ(g_eop_acquired, (std::vector<std::pair<uint32_t, uint32_t>>{{a, priority}, {b, priority}})) << cls;
  }
  g_eop_acquired.clear();
  Call(&vel_PAK_EndOfPackage, 6u);  // no library
  EXPECT_TRUE(g_eop_acquired.empty());
}

}  // namespace
}  // namespace tavel::test

namespace tavel::test {
namespace {

// Deactivating a package that loads full textures: a texture whose full
// version is wanted stops wanting it and gets build-reduced (full in use)
// or build-full (not in use) with a refresh at level 2; active true, a
// package without the load flag, a non-streaming asset and a texture not
// wanting its full version are left alone.
TEST_F(EndOfPackageTest, SetPackageActiveReleasesFullTextures) {
  auto tex = Entries(4, {10, 20, 30, 40});
  uint32_t asset = Alloc(100), fixed = Alloc(100);
  Store<uint32_t>(asset + 84, 0x1000);
  Store<uint32_t>(fixed + 84, 0xFFFFFFFFu);
  struct Setup {
    uint32_t asset;
    uint32_t wanted;
    int32_t in_use;
  } setups[4] = {{asset, 1, 1}, {asset, 1, 0}, {fixed, 1, 1}, {asset, 0, 1}};
  auto reset = [&] {
    for (int i = 0; i < 4; ++i) {
      auto* t = vel::mem::at<RZTexture>(tex[i]);
      t->current = setups[i].asset;
      t->fullWanted = setups[i].wanted;
      t->fullInUse = setups[i].in_use;
      t->requests = 0;
    }
  };
  reset();
  vel::mem::at<PKPackage>(package_)->loadFlags = vel::packages::load::kHighResTextures;
  Call(&vel_RZResourceMgrBC_SetPackageActive, kIndex, 1u);
  vel::mem::at<PKPackage>(package_)->loadFlags = 0;
  Call(&vel_RZResourceMgrBC_SetPackageActive, kIndex, 0u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(vel::mem::at<RZTexture>(tex[i])->fullWanted, setups[i].wanted) << i;
  EXPECT_EQ(M()->loader.lists[2].size, 0u);

  vel::mem::at<PKPackage>(package_)->loadFlags = vel::packages::load::kHighResTextures;
  Call(&vel_RZResourceMgrBC_SetPackageActive, kIndex, 0u);
  const uint32_t requests[4] = {0x1, 0x2, 0, 0};
  const uint32_t wanted[4] = {0, 0, 1, 0};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(vel::mem::at<RZTexture>(tex[i])->requests, requests[i]) << i;
    EXPECT_EQ(vel::mem::at<RZTexture>(tex[i])->fullWanted, wanted[i]) << i;
  }
  auto& list = M()->loader.lists[2];
  ASSERT_EQ(list.size, 2u);
  for (uint32_t i = 0; i < 2; ++i) {
    auto* r = vel::mem::at<RZDiscardableWorkRecord>(list.data + 24 * i);
    EXPECT_EQ(r->resource, tex[i]);
    EXPECT_EQ(r->kind, kRequestRefresh);
    EXPECT_EQ(r->dataOffset, 10u * (i + 1));
  }
}

}  // namespace
}  // namespace tavel::test

namespace tavel::test {
namespace {

std::vector<std::pair<uint32_t, uint32_t>> g_eop_lookups;  // (id, language index)

// Relinking a cue: kind-1 entries with bit 0x80000000 get each non-zero
// reference re-resolved to the bank entry of the current language (kind 2,
// 0 when not found); entries without the bit, other kinds and references
// already 0 stay as they are.
TEST_F(EndOfPackageTest, RelinkAudioCueLanguage) {
  g_eop_lookups.clear();
  DoubleName(kAudioLanguageIndex, +[](PPCContext& c, uint8_t*) { c.r3.u64 = c.r3.u32 == 7 ? 3 : 99; });
  DoubleName(kAudioBankFindEntry, +[](PPCContext& c, uint8_t*) {
    g_eop_lookups.push_back({c.r3.u32, c.r4.u32});
    c.r3.u64 = c.r3.u32 == 0x55 ? 0x9055 : 0;
  });
  Store<uint32_t>(vel::packages::kLanguage, 7);
  auto cues = Entries(13, {0});
  uint32_t cue = cues[0];
  uint32_t data_a = Alloc(4), data_b = Alloc(4);
  Store<uint32_t>(data_a, 0x55);
  Store<uint32_t>(data_b, 0x66);
  uint32_t track = Alloc(32), entries = Alloc(72 * 3), refs = Alloc(8 * 3), plain_refs = Alloc(8);
  std::memset(vel::mem::at<uint8_t>(track), 0, 32);
  std::memset(vel::mem::at<uint8_t>(entries), 0, 72 * 3);
  vel::mem::at<RZAudioCueTrack>(track)->entryCount = 3;
  vel::mem::at<RZAudioCueTrack>(track)->entries = entries;
  auto* e = vel::mem::at<RZAudioCueEntry>(entries);
  e[0].kind = 1;
  e[0].flags = 0x80000000u;
  e[0].refCount = 3;
  e[0].refs = refs;
  const uint32_t ref_words[6] = {1, data_a, 1, 0, 1, data_b};
  for (uint32_t i = 0; i < 6; ++i) Store<uint32_t>(refs + 4 * i, ref_words[i]);
  e[1].kind = 1;
  e[1].flags = 0x01000000u;
  e[1].refCount = 1;
  e[1].refs = plain_refs;
  Store<uint32_t>(plain_refs, 1);
  Store<uint32_t>(plain_refs + 4, data_a);
  e[2].kind = 2;
  e[2].flags = 0x80000000u;
  vel::mem::at<RZAudioCue>(cue)->tracks = track;
  vel::mem::at<RZAudioCue>(cue)->header.trackCount = 1;
  Call(&vel_RZResourceMgrBC_RelinkAudioCueLanguage, static_cast<uint32_t>(M()->libraries[kIndex]));
  const uint32_t want[6] = {2, 0x9055, 1, 0, 2, 0};
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(Load<uint32_t>(refs + 4 * i), want[i]) << i;
  EXPECT_EQ(Load<uint32_t>(plain_refs), 1u);
  EXPECT_EQ(Load<uint32_t>(plain_refs + 4), data_a);
  EXPECT_EQ(g_eop_lookups, (std::vector<std::pair<uint32_t, uint32_t>>{{0x55, 3}, {0x66, 3}}));
}

}  // namespace
}  // namespace tavel::test
