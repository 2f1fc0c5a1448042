// Streamed-track index files read through the file layer's streams: both
// header layouts, the group hash tables, lookups in mounted content before
// the main index, the table walk, and index files that cannot be read.
#include <fmt/format.h>

#include "stream_fixture.h"
#include "files/packages/dlc_records.h"
#include "voices/streams/track_index.h"

namespace tavel::test {
namespace {

namespace ts = vel::voices::streams;

struct ListReaderCall {
  uint32_t stream = 0, outputs[4] = {};
  int count = 0;
};
ListReaderCall& ListReader() {
  static ListReaderCall c;
  return c;
}

class TrackIndex : public StreamFileTest {
 protected:
  void SetUp() override {
    StreamFileTest::SetUp();
    ListReader() = {};
    // The audio manager's list reader (its issue builds it): its arguments
    // are recorded.
    kiln::runtime::AssignSyntheticAddress("vel_ADAudioMgrBC_ReadIdTable", +[](PPCContext& c, uint8_t*) {
      auto& r = ListReader();
      r.stream = c.r3.u32;
      r.outputs[0] = c.r4.u32, r.outputs[1] = c.r5.u32, r.outputs[2] = c.r6.u32, r.outputs[3] = c.r7.u32;
      ++r.count;
    });
    outs_ = Alloc(4 * 12);
  }

  // Writes t:\<name> with the Python writer.
  std::string Write(const std::string& name, int version, uint32_t a, uint32_t b, const std::vector<uint32_t>& keys,
                    const std::vector<uint32_t>& ids) {
    std::string cmd = fmt::format("python3 {}/track_index.py {} {} {} {}", STREAMED_VOICES_TEST_DIR,
                                  (temp_ / "t" / name).string(), version, a, b);
    for (uint32_t k : keys) cmd += fmt::format(" {}", k);
    cmd += " --";
    for (uint32_t i : ids) cmd += fmt::format(" {}", i);
    Run(cmd);
    return "t:\\" + name;
  }
  // Output word i: 0 version, 1 A, 2 B, 3 size, 4 block, 5 copy, 6 table,
  // 7..10 the list outputs.
  uint32_t Out(uint32_t i) { return Load<uint32_t>(outs_ + 4 * i); }
  uint32_t Open(const std::string& path, uint32_t list_table = 0) {
    for (uint32_t i = 0; i < 10; ++i) Store<uint32_t>(outs_ + 4 * i, 0xCCCCCCCCu);
    Store<uint32_t>(outs_ + 40, 0);  // no list table (the reader double makes none)
    return Call<uint32_t>(&vel_ADStreamTrack_Open, AllocString(path), outs_, outs_ + 4, outs_ + 8, outs_ + 12,
                          outs_ + 16, outs_ + 20, outs_ + 24, outs_ + 28, outs_ + 32, outs_ + 36,
                          list_table != 0 ? list_table : outs_ + 40);
  }
  uint32_t Table(uint32_t group) { return Load<uint32_t>(Out(6) + 4 * group); }
  uint32_t Bucket(uint32_t table, uint32_t b) { return Load<uint32_t>(Load<uint32_t>(table) + 4 * b); }
  ADStreamTrackHeader* Header(uint32_t a) { return vel::base::Rec<ADStreamTrackHeader>(base(), a); }

  // The header fields the writer derives from an identifier, as loaded.
  void ExpectLoaded(uint32_t h, uint32_t id, bool wide_position) {
    auto* r = Header(h);
    EXPECT_EQ(r->id, id);
    EXPECT_EQ(r->payloadSize, 5000 + id - 30);
    EXPECT_EQ(uint64_t(r->position), wide_position ? 0x100000000ull + 16 * id : uint64_t(uint32_t(16 * id)));
    for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(r->words1to3[k], id + 1 + k);
    EXPECT_EQ(float(r->value), float(id & 0xFFFF) / 4.0f);
    EXPECT_EQ(r->firstLength, 10u);
    EXPECT_EQ(r->words4and5[0], id + 4);
    EXPECT_EQ(r->words4and5[1], id + 5);
    EXPECT_EQ(r->secondLength, 20u);
    EXPECT_EQ(r->word6, id + 6);
    for (uint32_t i = 0; i < 52; ++i) EXPECT_EQ(r->waveFormat[i], uint8_t(id + i)) << i;
    EXPECT_EQ(r->quarterWord, id);  // (4 id + 3) / 4
    EXPECT_EQ(r->reserved74, 0u);
  }

  // A 12-byte table with its own buckets.
  uint32_t MakeTable(uint32_t buckets) {
    const uint32_t table = Alloc(12);
    const uint32_t heads = buckets != 0 ? Alloc(4 * buckets) : 0;
    for (uint32_t b = 0; b < buckets; ++b) Store<uint32_t>(heads + 4 * b, 0);
    Store<uint32_t>(table, heads);
    Store<uint32_t>(table + 4, buckets);
    Store<uint32_t>(table + 8, 0);
    return table;
  }
  uint32_t Push(uint32_t table, uint32_t id) {
    const uint32_t h = Alloc(120);
    const uint32_t bucket = Load<uint32_t>(table) + 4 * (id % Load<uint32_t>(table + 4));
    Store<uint32_t>(h, id);
    Store<uint32_t>(h + 16, Load<uint32_t>(bucket));
    Store<uint32_t>(bucket, h);
    Store<uint32_t>(table + 8, Load<uint32_t>(table + 8) + 1);
    return h;
  }

  // A 28-byte list entry naming `ids`, chained into `list` as the list
  // reader does.
  uint32_t Entry(uint32_t list, uint32_t id, const std::vector<uint32_t>& ids) {
    const uint32_t e = Alloc(28), words = Alloc(4 * uint32_t(ids.size()) + 4);
    for (size_t i = 0; i < ids.size(); ++i) Store<uint32_t>(words + 4 * uint32_t(i), ids[i]);
    const uint32_t bucket = Load<uint32_t>(list) + 4 * (id % Load<uint32_t>(list + 4));
    Store<uint32_t>(e, id);
    Store<uint32_t>(e + 4, uint32_t(ids.size()));
    Store<uint32_t>(e + 8, words);
    Store<uint32_t>(e + 12, 0);
    Store<uint32_t>(e + 16, Load<uint32_t>(bucket));
    Store<uint32_t>(e + 20, 0);
    Store<uint32_t>(e + 24, 0);
    Store<uint32_t>(bucket, e);
    Store<uint32_t>(list + 8, Load<uint32_t>(list + 8) + 1);
    return e;
  }

  uint32_t outs_ = 0;
};

TEST_F(TrackIndex, OlderHeadersShareABucketLaterFirst) {
  Store<uint32_t>(vel::files::kIoGate, 0x5);
  ASSERT_EQ(Open(Write("v10.idx", 10, 2, 1, {0xABCD}, {5, 3006})), 1u);
  EXPECT_EQ(Load<uint32_t>(vel::files::kIoGate), 0x7u);  // bit 0x2 set, the others kept
  EXPECT_EQ(Out(0), 10u);
  EXPECT_EQ(Out(1), 2u);
  EXPECT_EQ(Out(2), 1u);
  EXPECT_EQ(Out(3), 120u * 2 + 20);
  const uint32_t block = Out(4);
  EXPECT_EQ(Out(5), block);
  EXPECT_EQ(Load<uint32_t>(block), 0xABCDu);
  EXPECT_EQ(Out(6), block + 4);
  const uint32_t table = Table(0);
  EXPECT_EQ(table, block + 8);
  EXPECT_EQ(Load<uint32_t>(table + 4), ts::kTrackBuckets);
  EXPECT_EQ(Load<uint32_t>(table + 8), 2u);
  const uint32_t first = block + 20, second = first + 120;
  ExpectLoaded(first, 5, false);
  ExpectLoaded(second, 3006, false);
  EXPECT_EQ(Bucket(table, 5), second);
  EXPECT_EQ(Header(second)->chainLink, first);
  EXPECT_EQ(Header(first)->chainLink, 0u);
  for (uint32_t b : {0u, 4u, 6u, 3000u}) EXPECT_EQ(Bucket(table, b), 0u);
  // The list reader read the stream between the keys and the headers, with
  // the caller's four outputs.
  EXPECT_EQ(ListReader().count, 1);
  EXPECT_EQ(ListReader().outputs[0], outs_ + 28);
  EXPECT_EQ(ListReader().outputs[3], outs_ + 40);
}

TEST_F(TrackIndex, InMemoryHeadersReplaceLinksAndSkipEmptyRecords) {
  ASSERT_EQ(Open(Write("v11.idx", 11, 2, 2, {7, 9}, {40, 0xFFFFFFFFu, 40, 3041})), 1u);
  const uint32_t block = Out(4);
  EXPECT_EQ(Out(3), 120u * 4 + 40);
  EXPECT_EQ(Load<uint32_t>(block), 7u);
  EXPECT_EQ(Load<uint32_t>(block + 4), 9u);
  const uint32_t headers = block + 8 + 8 + 24;
  ExpectLoaded(headers, 40, true);
  EXPECT_EQ(Header(headers)->chainLink, 0u);  // the file's 0xDEADBEEF replaced
  // The empty record is neither adjusted nor linked.
  auto* empty = Header(headers + 120);
  EXPECT_EQ(empty->payloadSize, 5000u + 0xFFFFFFFFu);
  EXPECT_EQ(empty->quarterWord, 0xFFFFFFFFu);
  EXPECT_EQ(empty->chainLink, 0xDEADBEEFu);
  EXPECT_EQ(Load<uint32_t>(Table(0) + 8), 1u);
  EXPECT_EQ(Load<uint32_t>(Table(1) + 8), 2u);
  // Group 1: 40 and 3041 in bucket 40, the later first.
  EXPECT_EQ(Bucket(Table(1), 40), headers + 360);
  EXPECT_EQ(Header(headers + 360)->chainLink, headers + 240);
  EXPECT_EQ(Header(headers + 240)->chainLink, 0u);
  // Lookups in the main index by group.
  Store<uint32_t>(ts::kMainGroupTable, Out(6));
  EXPECT_EQ(Call<uint32_t>(&vel_ADAudioBank_FindEntryById, 40u, 0u), headers);
  EXPECT_EQ(Call<uint32_t>(&vel_ADAudioBank_FindEntryById, 40u, 1u), headers + 240);
  EXPECT_EQ(Call<uint32_t>(&vel_ADAudioBank_FindEntryById, 3041u, 1u), headers + 360);
  EXPECT_EQ(Call<uint32_t>(&vel_ADAudioBank_FindEntryById, 3041u, 0u), 0u);
  EXPECT_EQ(Call<uint32_t>(&vel_ADAudioBank_FindEntryById, 0xFFFFFFFFu, 0u), 0u);
}

TEST_F(TrackIndex, MountedContentWinsOverTheMainIndex) {
  const uint32_t main_table = MakeTable(ts::kTrackBuckets);
  const uint32_t main_hit = Push(main_table, 77);
  const uint32_t main_only = Push(main_table, 78);
  const uint32_t main_groups = Alloc(8);
  Store<uint32_t>(main_groups, 0);
  Store<uint32_t>(main_groups + 4, main_table);
  Store<uint32_t>(ts::kMainGroupTable, main_groups);

  // Two content records: the first not mounted, the second mounted; both
  // hold identifier 77 in group 1, and the empty-bucket table of the first
  // record's group 0 is skipped.
  auto content = [&](uint32_t flags, uint32_t buckets) {
    const uint32_t r = Alloc(sizeof(DLCContentRecord));
    std::memset(kiln::memory::Translate(base(), r), 0, sizeof(DLCContentRecord));
    const uint32_t groups = Alloc(8);
    Store<uint32_t>(groups, MakeTable(0));
    Store<uint32_t>(groups + 4, MakeTable(buckets));
    vel::base::Rec<DLCContentRecord>(base(), r)->flags = flags;
    vel::base::Rec<DLCContentRecord>(base(), r)->track[6] = groups;
    return r;
  };
  const uint32_t unmounted = content(vel::dlc::flag::kPresent, 11);
  Push(Load<uint32_t>(vel::base::Rec<DLCContentRecord>(base(), unmounted)->track[6] + 4), 77);
  const uint32_t mounted = content(vel::dlc::flag::kPresent | vel::dlc::flag::kMounted, 11);
  const uint32_t content_hit =
      Push(Load<uint32_t>(vel::base::Rec<DLCContentRecord>(base(), mounted)->track[6] + 4), 77);
  auto* mgr = vel::base::Rec<DLCContentMgr>(base(), vel::dlc::kMgr);
  mgr->contentCount = 2;
  mgr->content[0] = unmounted;
  mgr->content[1] = mounted;

  EXPECT_EQ(Call<uint32_t>(&vel_ADAudioBank_FindEntryById, 77u, 1u), content_hit);
  EXPECT_EQ(Call<uint32_t>(&vel_ADAudioBank_FindEntryById, 78u, 1u), main_only);
  EXPECT_EQ(Call<uint32_t>(&vel_ADAudioBank_FindEntryById, 77u, 0u), 0u);  // group 0 of the main index is empty
  mgr->contentCount = 0;
  EXPECT_EQ(Call<uint32_t>(&vel_ADAudioBank_FindEntryById, 77u, 1u), main_hit);
}

TEST_F(TrackIndex, NextEntryWalksBucketsAndChains) {
  const uint32_t table = MakeTable(11);
  const uint32_t a = Push(table, 2);
  const uint32_t b = Push(table, 13);  // bucket 2, chain head
  const uint32_t c = Push(table, 7);
  std::vector<uint32_t> walk;
  for (uint32_t e = Call<uint32_t>(&vel_ADStreamTrack_NextEntry, table, 0u); e != 0;
       e = Call<uint32_t>(&vel_ADStreamTrack_NextEntry, table, e)) {
    walk.push_back(e);
    ASSERT_LE(walk.size(), 4u);
  }
  EXPECT_EQ(walk, (std::vector<uint32_t>{b, a, c}));
  EXPECT_EQ(Call<uint32_t>(&vel_ADStreamTrack_NextEntry, MakeTable(11), 0u), 0u);
  EXPECT_EQ(Call<uint32_t>(&vel_ADStreamTrack_NextEntry, MakeTable(0), 0u), 0u);
}

TEST_F(TrackIndex, ListTracksAreCheckedAgainstEveryGroup) {
  Store<float>(0x82067AC4u, 0.5f);
  const uint32_t list = MakeTable(11);
  const uint32_t both = Entry(list, 30, {4}), missing = Entry(list, 31, {4, 5});
  const uint32_t list_out = Alloc(4);
  Store<uint32_t>(list_out, list);
  ASSERT_EQ(Open(Write("lists.idx", 11, 1, 2, {1, 2}, {4, 4}), list_out), 1u);
  const uint32_t headers = Out(4) + 8 + 8 + 24;
  EXPECT_EQ(Load<uint32_t>(both + 12), 1u);
  EXPECT_EQ(Load<uint32_t>(both + 20), headers + 0x3C);
  EXPECT_EQ(Load<uint32_t>(both + 24), Load<uint32_t>(headers + 0x24));
  EXPECT_EQ(Load<uint32_t>(missing + 12), 0u);
  EXPECT_EQ(Load<uint32_t>(missing + 20), 0u);
}

TEST_F(TrackIndex, TrackCheckRatesLengthsAndFormats) {
  Store<float>(0x82067AC4u, 0.5f);
  // Group 0 holds the reference (id 1: 44100 Hz, 2 channels, 441000
  // samples = 10 s); group 1 holds the candidate under test as id 1.
  struct Case {
    const char* what;
    uint32_t rate, samples;
    uint16_t channels;
    uint32_t switch_word;
    uint32_t buckets;
    bool ok;
  } cases[] = {
      {"same", 44100, 441000, 2, 1, ts::kTrackBuckets, true},
      {"rate +1536", 45636, 456360, 2, 1, ts::kTrackBuckets, true},
      {"rate +1537", 45637, 456370, 2, 1, ts::kTrackBuckets, false},
      {"rate -1536", 42564, 425640, 2, 1, ts::kTrackBuckets, true},
      {"length +0.5 s", 44100, 441000 + 22050, 2, 1, ts::kTrackBuckets, true},
      {"length +0.6 s", 44100, 441000 + 26460, 2, 1, ts::kTrackBuckets, false},
      {"channels", 44100, 441000, 1, 1, ts::kTrackBuckets, false},
      {"no switch word", 44100, 441000, 2, 0, ts::kTrackBuckets, false},
      {"no buckets", 44100, 441000, 2, 1, 0, false},
  };
  auto header = [&](uint32_t table, uint32_t rate, uint32_t samples, uint16_t channels, uint32_t switch_word) {
    const uint32_t h = Push(table, 1);
    for (uint32_t o = 4; o < 120; o += 4) {
      if (o != 16) Store<uint32_t>(h + o, 0);
    }
    Store<uint32_t>(h + 0x2C, switch_word);
    Store<uint32_t>(h + 0x38, samples);
    Store<uint16_t>(h + 0x3E, channels);
    Store<uint32_t>(h + 0x40, rate);
    Store<uint16_t>(h + 0x48, uint16_t(2 * channels));
    Store<uint32_t>(h + 0x24, 0x5151);
    return h;
  };
  for (const auto& c : cases) {
    const uint32_t g0 = MakeTable(ts::kTrackBuckets), g1 = MakeTable(c.buckets);
    const uint32_t reference = header(g0, 44100, 441000, 2, 1);
    if (c.buckets != 0) header(g1, c.rate, c.samples, c.channels, c.switch_word);
    const uint32_t tables = Alloc(8);
    Store<uint32_t>(tables, g0);
    Store<uint32_t>(tables + 4, g1);
    const uint32_t entry = Entry(MakeTable(11), 9, {1});
    Store<uint32_t>(entry + 20, 0xEEEE);
    EXPECT_EQ(Call<uint32_t>(&vel_ADStreamTrack_ValidateEntries, entry, 2u, tables) & 0xFF, c.ok ? 1u : 0u) << c.what;
    EXPECT_EQ(Load<uint32_t>(entry + 12), c.ok ? 1u : 0u) << c.what;
    EXPECT_EQ(Load<uint32_t>(entry + 20), c.ok ? reference + 0x3C : 0u) << c.what;
  }
  // A track without stream ids fails.
  const uint32_t none = Entry(MakeTable(11), 9, {});
  EXPECT_EQ(Call<uint32_t>(&vel_ADStreamTrack_ValidateEntries, none, 1u, Alloc(4)) & 0xFF, 0u);
}

TEST_F(TrackIndex, IndexesThatCannotBeReadGiveZero) {
  Store<uint32_t>(vel::files::kIoGate, 0);
  EXPECT_EQ(Open("t:\\missing.idx"), 0u);
  EXPECT_EQ(Out(0), 0xCCCCCCCCu);
  WriteFile(temp_ / "t" / "empty.idx", "");
  EXPECT_EQ(Open("t:\\empty.idx"), 0u);
  EXPECT_EQ(Out(0), 0xCCCCCCCCu);
  // Counts whose headers the file cannot hold, one short and overflowing
  // 32 bits: the counts are written, nothing else, and no list is read.
  struct Case {
    uint32_t a, b;
  } cases[] = {{3, 1}, {0x10000000u, 0x10u}, {0x00888889u, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(Open(Write("bad.idx", 11, c.a, c.b, {}, {1, 2})), 0u) << c.a << " x " << c.b;
    EXPECT_EQ(Out(0), 11u);
    EXPECT_EQ(Out(1), c.a);
    EXPECT_EQ(Out(2), c.b);
    EXPECT_EQ(Out(4), 0xCCCCCCCCu);
  }
  EXPECT_EQ(ListReader().count, 0);
  EXPECT_EQ(Load<uint32_t>(vel::files::kIoGate), 0u);
  // Exactly as many headers as the file holds is read.
  EXPECT_EQ(Open(Write("fits.idx", 11, 2, 1, {5}, {1, 2})), 1u);
}

}  // namespace
}  // namespace tavel::test
