// The streamed voice feed over the file layer's read streams: a stream read
// into two halves, each submitted once complete, the end of the data, the
// switch to a further stream and the ring of stream entries.
#include <fmt/format.h>

#include "../voices/voice_test_support.h"
#include "stream_fixture.h"
#include "text/string_table.h"
#include "voices/streams/stream_block.h"
#include "voices/streams/stream_feed.h"
#include "voices/streams/track_index.h"
#include "voices/voice_control.h"

namespace tavel::test {
namespace {

namespace vs = vel::voices::vstate;

struct LanguageData {
  uint32_t slot, text, size;
};
std::vector<LanguageData>& Registered() {
  static std::vector<LanguageData> v;
  return v;
}

struct FeedDoubles {
  std::vector<uint32_t> subtitles;  // descriptor addresses of the lines sent
  std::string file_name = "t:\\stream.bin";
};
FeedDoubles& Doubles() {
  static FeedDoubles d;
  return d;
}

class StreamFeed : public StreamFileTest {
 protected:
  void SetUp() override {
    StreamFileTest::SetUp();
    Doubles() = {};
    Registered().clear();
    kiln::runtime::AssignSyntheticAddress("vel_ADAudioMgrBC_SetLanguageData", +[](PPCContext& c, uint8_t* b) {
      Registered().push_back({c.r3.u32, c.r4.u32, c.r5.u32});
      // The manager keeps its own copy of the text, freed with the slot.
      const uint32_t slot = c.r3.u32, copy = vel::memory::Alloc(c, b, 64);
      kiln::memory::Store<uint32_t>(b, vel::text::kSlotLineIndexes + 4 * slot, copy);
    });
    {
      std::lock_guard lock(g_platform.lock);
      g_platform.calls.clear();
    }
    platform_class_ = Alloc(4 * 29);
    RegisterPlatformSlots(platform_class_, base(), std::make_integer_sequence<uint32_t, 29>());
    // The segment push of the playback operations asks the stream's length
    // and sends the segment's subtitle (the audio manager's, not built yet).
    kiln::runtime::AssignSyntheticAddress("vel_ADVoice_GetStreamSampleCount", +[](PPCContext& c, uint8_t*) { c.r3.u64 = 0; });
    kiln::runtime::AssignSyntheticAddress("vel_ADVoice_SendSegmentSubtitle", +[](PPCContext& c, uint8_t*) {
      Doubles().subtitles.push_back(c.r4.u32);
    });
    kiln::runtime::AssignSyntheticAddress("vel_Package_GetFileNameForAddress", +[](PPCContext& c, uint8_t* b) {
      const std::string& n = Doubles().file_name;
      for (size_t i = 0; i <= n.size(); ++i) kiln::memory::Store<uint8_t>(b, c.r4.u32 + uint32_t(i), i < n.size() ? n[i] : 0);
    });
    const char name[] = "hc_stream.bin";
    for (uint32_t i = 0; i < 15; ++i) Store<uint8_t>(vel::voices::streams::kDefaultStreamName + i, i < sizeof name ? name[i] : 0);
    Store<int32_t>(vel::voices::kDeviceIndex, -1);
    state_ = Alloc(16);
    SetQueued(0);
  }

  // A file of `bytes` bytes after a 4096-byte lead, each byte its index's low byte.
  void WriteStream(uint32_t bytes) {
    std::string data(4096 + bytes, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7 + 3);
    file_ = data;
    WriteFile(temp_ / "t" / "stream.bin", data);
  }
  // A track header of a stream at file offset 4096: tag, channels, size.
  uint32_t Header(uint16_t tag, uint16_t channels, uint32_t size, uint32_t skip = 0) {
    const uint32_t h = Alloc(sizeof(ADStreamTrackHeader));
    std::memset(kiln::memory::Translate(base(), h), 0, sizeof(ADStreamTrackHeader));
    auto* r = vel::base::Rec<ADStreamTrackHeader>(base(), h);
    r->id = 1;
    r->payloadSize = size;
    r->position = 4096;
    for (uint32_t i = 0; i < 3; ++i) r->words1to3[i] = 0x100 + i;
    auto* f = vel::base::Rec<xdk::xaudio2::GuestWaveFormat>(base(), h + offsetof(ADStreamTrackHeader, waveFormat));
    f->formatTag = tag;
    f->channels = channels;
    f->samplesPerSec = 48000u;
    Store<uint32_t>(h + 0x64, skip);
    return h;
  }
  uint32_t Voice(uint32_t format_header) {
    const uint32_t v = Alloc(sizeof(ADVoice));
    std::memset(kiln::memory::Translate(base(), v), 0, sizeof(ADVoice));
    const uint32_t s = Alloc(sizeof(ADVoiceStream));
    std::memset(kiln::memory::Translate(base(), s), 0, sizeof(ADVoiceStream));
    for (auto& e : vel::base::Rec<ADVoiceStream>(base(), s)->slots) e.descriptor[1] = 0xFFFFFFFFu;
    const uint32_t file = Alloc(96);
    Call(&vel_STIOStream_SetWindow, file, 0u, 2u);
    vel::base::Rec<ADVoiceStream>(base(), s)->fileStream = file;
    auto* r = V(v);
    r->streamState = s;
    r->flags = 0x1u;
    r->reverbSlot = -1;
    r->activeSlot = -1;
    r->pendingSubtitle = -1;
    r->hardwareIndex = 3;
    r->generation = 0x12;
    r->platformVoice = PlatformVoice();
    r->currentSource.kind = 0u;
    r->currentSource.address = format_header;
    std::memcpy(r->waveFormat, kiln::memory::Translate(base(), format_header + offsetof(ADStreamTrackHeader, waveFormat)), 52);
    return v;
  }
  uint32_t PlatformVoice() {
    const uint32_t p = Alloc(16);
    Store<uint32_t>(p, platform_class_);
    return p;
  }
  ADVoice* V(uint32_t v) { return vel::base::Rec<ADVoice>(base(), v); }
  ADVoiceStream* S(uint32_t v) { return vel::base::Rec<ADVoiceStream>(base(), V(v)->streamState); }
  void SetQueued(uint32_t n) { Store<uint32_t>(state_ + 4, n); }
  void Update(uint32_t v, uint32_t h, float dt = 1.0f / 60) {
    Call(&vel_ADVoice_UpdateStreamFeed, v, h, 0u, state_, dt);
  }
  // Submissions so far: (audio bytes, flags, play begin, data) of each.
  struct Submitted {
    uint32_t bytes, flags, play_begin, context;
    std::string data;
  };
  std::vector<Submitted> Submissions() {
    std::vector<Submitted> out;
    for (const auto& c : PlatformCalls()) {
      if (c.slot != vel::voices::slot::kSubmitSourceBuffer) continue;
      const uint32_t d = c.r4;
      out.push_back({Load<uint32_t>(d + 4), Load<uint32_t>(d), Load<uint32_t>(d + 12), Load<uint32_t>(d + 32),
                     Bytes(Load<uint32_t>(d + 8), Load<uint32_t>(d + 4))});
    }
    return out;
  }
  std::vector<PlatformCall> PlatformCalls() {
    std::lock_guard lock(g_platform.lock);
    return g_platform.calls;
  }
  // Updates until `n` halves were submitted (reads complete on the workers).
  void FeedUntil(uint32_t v, uint32_t h, size_t n) {
    for (int i = 0; i < 2000 && Submissions().size() < n; ++i) {
      Update(v, h);
      if (Submissions().size() < n) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(Submissions().size(), n);
    taken_.push_back(Submissions().back());
  }

  uint32_t platform_class_ = 0, state_ = 0;
  std::string file_;
  std::vector<Submitted> taken_;  // each submission as it was made
};

TEST_F(StreamFeed, ShortStereoPcmStreamIsOneEndingReadThenStops) {
  WriteStream(100000);
  const uint32_t h = Header(1, 2, 100000, 77);
  const uint32_t v = Voice(h);
  ASSERT_EQ(Call<uint32_t>(&vel_ADVoice_OpenStream, v, h) & 0xFF, 1u);
  EXPECT_EQ(V(v)->state, 0x2u);
  EXPECT_EQ(V(v)->halfSize, 0x30000u);
  EXPECT_EQ(S(v)->remaining, 100000);
  EXPECT_EQ(S(v)->position, 4096u);  // no leading block
  FeedUntil(v, h, 1);
  const auto& sub = taken_;
  EXPECT_EQ(sub[0].bytes, 100000u);
  EXPECT_EQ(sub[0].flags, 0x40u);
  EXPECT_EQ(sub[0].play_begin, 77u);
  EXPECT_EQ(sub[0].context, 0x10000000u | 0x12u << 16 | 3u);
  EXPECT_TRUE(sub[0].data == file_.substr(4096, 100000));
  EXPECT_EQ(S(v)->remaining, -96608);
  EXPECT_EQ(V(v)->state, vs::kPreparing);
  EXPECT_EQ(S(v)->slots[0].blocks, 1u);
  EXPECT_EQ(S(v)->slots[0].descriptor[0], 0x100u);
  EXPECT_EQ(S(v)->writeIndex, 1u);
  // Playing with the data all read: the closing state, then stopped once
  // the platform has no buffer left.
  V(v)->state = vs::kPlaying;
  SetQueued(1);
  Update(v, h);
  EXPECT_EQ(V(v)->state, vs::kWaiting);
  Update(v, h);
  EXPECT_EQ(V(v)->state, vs::kWaiting);
  SetQueued(0);
  V(v)->platformVoice = 0u;
  Update(v, h);
  EXPECT_EQ(V(v)->state, vs::kCreated);
  EXPECT_EQ(Submissions().size(), 1u);
}

TEST_F(StreamFeed, CompressedStreamAlternatesHalvesAndEndsOnTheFifthRead) {
  WriteStream(300000);
  const uint32_t h = Header(2, 2, 300000, 500);
  const uint32_t v = Voice(h);
  ASSERT_EQ(Call<uint32_t>(&vel_ADVoice_OpenStream, v, h) & 0xFF, 1u);
  EXPECT_EQ(V(v)->halfSize, 0x10000u);
  for (size_t n = 1; n <= 5; ++n) {
    FeedUntil(v, h, n);
    if (n == 1) V(v)->state = vs::kPlaying;
  }
  const auto& sub = taken_;
  for (size_t i = 0; i < 5; ++i) {
    const uint32_t length = i < 4 ? 65536u : 37856u;
    EXPECT_EQ(sub[i].bytes, length) << i;
    EXPECT_EQ(sub[i].flags, i < 4 ? 0u : 0x40u) << i;
    EXPECT_EQ(sub[i].play_begin, i == 0 ? 500u : 0u) << i;
    EXPECT_TRUE(sub[i].data == file_.substr(4096 + 65536 * i, length)) << i;
  }
  EXPECT_EQ(S(v)->slots[0].blocks, 5u);
  EXPECT_EQ(S(v)->remaining, 300000 - 5 * 65536);
  EXPECT_EQ(V(v)->layerIndex, 0);  // the fifth read went to half 0
}

TEST_F(StreamFeed, SwitchKeepsThePlatformVoiceForTheSameFormatClass) {
  WriteStream(100000);
  const uint32_t h = Header(1, 2, 100000, 11);
  const uint32_t v = Voice(h);
  ASSERT_EQ(Call<uint32_t>(&vel_ADVoice_OpenStream, v, h) & 0xFF, 1u);
  FeedUntil(v, h, 1);
  V(v)->state = vs::kPlaying;
  // A next stream of the same class: the switch reopens the file at its
  // offset and the voice plays on (no Stop, no Flush).
  const uint32_t next = Header(1, 2, 50000, 22);
  vel::base::Rec<ADStreamTrackHeader>(base(), next)->position = 8192;
  V(v)->nextSource.kind = 0u;
  V(v)->nextSource.address = next;
  SetQueued(1);
  Update(v, h);
  EXPECT_EQ(V(v)->currentSource.address, next);
  EXPECT_EQ(V(v)->nextSource.address, 0u);
  EXPECT_EQ(V(v)->state, 0x8u);
  EXPECT_EQ(S(v)->remaining, 50000);
  EXPECT_EQ(S(v)->position, 8192u);
  FeedUntil(v, next, 2);
  const auto& sub = taken_;
  EXPECT_EQ(sub[1].bytes, 50000u);
  EXPECT_EQ(sub[1].play_begin, 22u);  // the new stream's own first half
  EXPECT_TRUE(sub[1].data == file_.substr(8192, 50000));
  for (const auto& c : PlatformCalls()) {
    EXPECT_NE(c.slot, vel::voices::slot::kStop);
    EXPECT_NE(c.slot, vel::voices::slot::kFlushSourceBuffers);
  }
  // A stream of the other class stops the voice.
  const uint32_t wma = Header(0x161, 2, 1000);
  V(v)->platformVoice = 0u;
  Call(&vel_ADVoice_SwitchStreamSource, v, wma);
  EXPECT_EQ(V(v)->state, vs::kStopped);
}

TEST_F(StreamFeed, EntryRingWrapsAndGivesBackTextSlots) {
  WriteStream(1000);
  const uint32_t h = Header(2, 1, 1000);
  const uint32_t v = Voice(h);
  V(v)->halfSize = 0x10000u;
  const uint32_t words = Alloc(16);
  for (uint32_t i = 0; i < 4; ++i) Store<uint32_t>(words + 4 * i, 0xA0 + i);
  // Sizes at the chunk bounds: 0, one byte, a half, one byte more.
  const uint32_t sizes[] = {0u, 1u, 0x10000u, 0x10001u, 5u * 0x10000u};
  const uint32_t chunks[] = {0u, 1u, 1u, 2u, 5u};
  for (uint32_t i = 0; i < 5; ++i) {
    V(v)->pendingSubtitle = int32_t(i == 2 ? 7 : -1);
    Call(&vel_ADVoice_PushStreamEntry, v, sizes[i], words);
    EXPECT_EQ(S(v)->slots[i].blocks, chunks[i]) << i;
    EXPECT_EQ(S(v)->slots[i].descriptor[0], 0xA0u);
    EXPECT_EQ(S(v)->slots[i].descriptor[2], 0xA2u);
    EXPECT_EQ(S(v)->slots[i].descriptor[3], 0xA3u);
    EXPECT_EQ(V(v)->pendingSubtitle, -1);
  }
  EXPECT_EQ(S(v)->writeIndex, 0u);  // 4 wrapped to 0
  EXPECT_EQ(S(v)->slots[2].descriptor[1], 7u);
  // Filling entry 2 again gives its text slot 7 back.
  const uint32_t text = MMAlloc(64, 16);
  Store<uint32_t>(vel::text::kSlotLineIndexes + 4 * 7, text);
  Store<uint32_t>(vel::text::kSlotTexts + 4 * 7, 0x1234);
  S(v)->writeIndex = 2u;
  S(v)->slots[2].finished = 3u;
  Call(&vel_ADVoice_PushStreamEntry, v, 10u, words);
  EXPECT_EQ(Load<uint32_t>(vel::text::kSlotLineIndexes + 4 * 7), 0u);
  EXPECT_EQ(Load<uint32_t>(vel::text::kSlotTexts + 4 * 7), 0u);
  EXPECT_EQ(S(v)->slots[2].descriptor[1], 0xFFFFFFFFu);
  EXPECT_EQ(S(v)->slots[2].finished, 0u);
  EXPECT_EQ(S(v)->writeIndex, 3u);
}

TEST_F(StreamFeed, FinishedEntriesRetireAndSendTheNextLine) {
  WriteStream(1000);
  const uint32_t v = Voice(Header(2, 1, 1000));
  const uint32_t stream = V(v)->streamState;
  auto slot = [&](uint32_t i) -> ADVoiceStreamSlot& { return S(v)->slots[i]; };
  slot(4).blocks = 2u;
  slot(4).descriptor[1] = 5u;
  slot(0).blocks = 1u;
  S(v)->readIndex = 4u;
  const uint32_t text = MMAlloc(32, 16);
  Store<uint32_t>(vel::text::kSlotLineIndexes + 4 * 5, text);
  // One of two halves finished: nothing happens.
  slot(4).finished = 1u;
  Call(&vel_ADVoiceStream_RetireFinishedSlot, v);
  EXPECT_EQ(S(v)->readIndex, 4u);
  EXPECT_TRUE(Doubles().subtitles.empty());
  // Both finished: the text slot is given back, entry 0's line sent, the
  // index wraps to 0.
  slot(4).finished = 2u;
  Call(&vel_ADVoiceStream_RetireFinishedSlot, v);
  EXPECT_EQ(S(v)->readIndex, 0u);
  EXPECT_EQ(Load<uint32_t>(vel::text::kSlotLineIndexes + 4 * 5), 0u);
  EXPECT_EQ(slot(4).blocks, 0u);
  EXPECT_EQ(slot(4).descriptor[1], 0xFFFFFFFFu);
  EXPECT_EQ(Doubles().subtitles, std::vector<uint32_t>{stream + 0x20 + 8});
  // An empty entry is never retired; the advance empties it regardless and
  // a subtitled voice counts the line it sends.
  Call(&vel_ADVoiceStream_RetireFinishedSlot, v);
  EXPECT_EQ(S(v)->readIndex, 0u);
  V(v)->flags = V(v)->flags | 0x100u;
  Call(&vel_ADVoiceStream_AdvanceReadSlot, v);
  EXPECT_EQ(S(v)->readIndex, 1u);
  EXPECT_EQ(V(v)->subtitleLineCounter, 1u);
  EXPECT_EQ(Doubles().subtitles.back(), stream + 0x20 + 24 + 8);
}

TEST_F(StreamFeed, ATrackLoopingOntoItselfRepositionsWithoutReopening) {
  WriteStream(1000);
  const uint32_t h = Header(2, 1, 1000);
  auto* r = vel::base::Rec<ADStreamTrackHeader>(base(), h);
  r->firstLength = 300;   // block size
  r->secondLength = 20;   // leading area
  const uint32_t v = Voice(h);
  V(v)->halfSize = 0x10000u;
  V(v)->nextSource.address = h;
  S(v)->position = 999999u;
  S(v)->remaining = -5;
  Call(&vel_ADVoice_AdvanceToNextSound, v);
  EXPECT_EQ(V(v)->flags & 0x10u, 0x10u);
  EXPECT_EQ(S(v)->position, 4096u + 320);
  EXPECT_EQ(S(v)->remaining, 1000);
  EXPECT_EQ(S(v)->slots[0].blocks, 1u);
  EXPECT_EQ(V(v)->nextSource.address, 0u);
  EXPECT_EQ(V(v)->currentSource.address, h);
  for (const auto& c : PlatformCalls()) EXPECT_NE(c.slot, vel::voices::slot::kFlushSourceBuffers);
}

TEST_F(StreamFeed, RestartByteReplacesTheStreamWithTheStopSegment) {
  WriteStream(100000);
  const uint32_t h = Header(1, 2, 100000);
  const uint32_t v = Voice(h);
  ASSERT_EQ(Call<uint32_t>(&vel_ADVoice_OpenStream, v, h) & 0xFF, 1u);
  FeedUntil(v, h, 1);
  // The stop segment: a resident sound of 480 bytes.
  const uint32_t resource = Alloc(0x80), data = Alloc(sizeof(ADSoundData)), audio = Alloc(480);
  std::memset(kiln::memory::Translate(base(), data), 0, sizeof(ADSoundData));
  Store<uint32_t>(resource + vel::voices::kResourceDataWord, data);
  auto* d = vel::base::Rec<ADSoundData>(base(), data);
  d->audioData = audio;
  d->audioBytes = 480u;
  d->playBegin = 9u;
  V(v)->thirdSource.kind = 0u;
  V(v)->thirdSource.address = resource;
  V(v)->state = vs::kPlaying;
  V(v)->restart = 1;
  V(v)->playedSamples = 1234u;
  SetQueued(1);
  Update(v, h);
  EXPECT_EQ(V(v)->restart, 0u);
  EXPECT_EQ(V(v)->state, vs::kWaiting);
  EXPECT_EQ(V(v)->currentSource.address, resource);
  EXPECT_EQ(V(v)->thirdSource.address, 0u);
  std::vector<uint32_t> slots;
  for (const auto& c : PlatformCalls()) slots.push_back(c.slot);
  namespace sl = vel::voices::slot;
  const std::vector<uint32_t> expected = {sl::kSubmitSourceBuffer, sl::kStop, sl::kFlushSourceBuffers, sl::kGetState,
                                          sl::kSubmitSourceBuffer, sl::kStart};
  EXPECT_EQ(slots, expected);
  const auto sub = Submissions();
  ASSERT_EQ(sub.size(), 2u);
  EXPECT_EQ(sub[1].bytes, 480u);
  EXPECT_EQ(sub[1].flags, 0x40u);
  EXPECT_EQ(sub[1].play_begin, 9u);
}

TEST_F(StreamFeed, SoundStreamOpenTakesTheNextSourceInState0x80) {
  WriteStream(1000);
  const uint32_t current = Header(1, 6, 1000), next = Header(2, 2, 1000);
  const uint32_t v = Voice(current);
  V(v)->nextSource.address = next;
  V(v)->state = 0x80u;
  EXPECT_EQ(Call<uint32_t>(&vel_ADVoice_OpenSoundStream, v) & 0xFF, 1u);
  EXPECT_EQ(V(v)->halfSize, 0x10000u);  // the compressed next stream's
  V(v)->state = 0x2u;
  EXPECT_EQ(Call<uint32_t>(&vel_ADVoice_OpenSoundStream, v) & 0xFF, 1u);
  EXPECT_EQ(V(v)->halfSize, 0x60000u);  // the six-channel PCM current stream's
  V(v)->currentSource.address = 0xFFFFFFFEu;
  EXPECT_EQ(Call<uint32_t>(&vel_ADVoice_OpenSoundStream, v) & 0xFF, 0u);
}

// A leading block of 4096 bytes at file offset 4096: a 32-byte seek head
// with table lengths {2, 3, 1}, 24 entry bytes, a 100-byte trailing area
// and 40 bytes of text at the end.
struct BlockLayout {
  uint32_t size = 4096, tables = 3, trailing = 100, text = 40, leading = 16;
  uint32_t lengths[3] = {2, 3, 1};
  int32_t request = -1;
};

class StreamBlock : public StreamFeed {
 protected:
  uint32_t BlockHeader(const BlockLayout& l) {
    std::string data(8192 + 4096, '\0');
    for (uint32_t i = 0; i < 3; ++i) {
      for (uint32_t b = 0; b < 4; ++b) data[4096 + 4 * i + b] = char(l.lengths[i] >> (24 - 8 * b));
    }
    for (size_t i = 4096 + 12; i < data.size(); ++i) data[i] = char(i);
    file_ = data;
    WriteFile(temp_ / "t" / "stream.bin", data);
    const uint32_t h = Header(1, 2, 1000);
    auto* r = vel::base::Rec<ADStreamTrackHeader>(base(), h);
    r->words1to3[0] = l.text;
    r->words1to3[1] = uint32_t(l.request);
    r->firstLength = l.size;
    r->words4and5[0] = l.tables;
    r->words4and5[1] = l.trailing;
    r->secondLength = l.leading;
    return h;
  }
  // Reads the block at the header's offset and applies it once complete.
  uint32_t ReadAndApply(uint32_t v, uint32_t h) {
    const uint32_t stream = S(v)->fileStream;
    Call<uint32_t>(&vel_Stream_Open, stream, AllocString("t:\\stream.bin"), 1u, 1u, 0xFFFFFFFFu);
    const uint32_t spans = Call<uint32_t>(&vel_ADVoice_ReadStreamBlock, v, stream, h, ~0ull);
    for (int i = 0; i < 2000; ++i) {
      if (Call<uint32_t>(&vel_ADVoice_ApplyStreamBlock, v, stream, h) & 0xFF) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return spans;
  }
  ADStreamBlockHead* Head(uint32_t v) { return vel::base::Rec<ADStreamBlockHead>(base(), V(v)->streamBlockBuffer); }
};

TEST_F(StreamBlock, BlockIsReadAndItsTablesAndTextPlaced) {
  const uint32_t h = BlockHeader({});
  const uint32_t v = Voice(h);
  V(v)->state = 0x2u;
  EXPECT_EQ(ReadAndApply(v, h), 16u + 4096);
  EXPECT_EQ(V(v)->state, 0x4u);
  EXPECT_EQ(V(v)->flags & vel::voices::streams::kBlockReadPending, 0u);
  auto* head = Head(v);
  const uint32_t data = V(v)->streamBlockBuffer + 40;
  EXPECT_EQ(head->capacity, 40u + 4096);
  EXPECT_EQ(head->dataStart, data);
  EXPECT_EQ(head->trailingStart, data + 4096 - 140);
  EXPECT_EQ(head->textStart, data + 4096 - 40);
  EXPECT_EQ(uint64_t(head->positionAfter), 4096u + 16 + 4096);
  EXPECT_EQ(head->readPointer, data + 4 * (8 + 6));
  EXPECT_EQ(Load<uint32_t>(data + 0x10), data + 32);
  EXPECT_EQ(Load<uint32_t>(data + 0x14), data + 40);
  EXPECT_EQ(Load<uint32_t>(data + 0x18), data + 52);
  EXPECT_EQ(Load<uint32_t>(data + 0x1C), data + 56);
  EXPECT_TRUE(Bytes(data + 32, 4000) == file_.substr(4096 + 32, 4000));
  ASSERT_EQ(Registered().size(), 1u);
  EXPECT_EQ(Registered()[0].slot, 0u);
  EXPECT_EQ(Registered()[0].text, data + 4096 - 40);
  EXPECT_EQ(Registered()[0].size, 40u);
  EXPECT_EQ(V(v)->pendingSubtitle, 0);
  // A second block of the same size reuses the buffer; its text takes the
  // next free slot after giving back the voice's previous one.
  const uint32_t buffer = V(v)->streamBlockBuffer;
  Store<uint32_t>(vel::text::kSlotLineIndexes + 4 * 1, 0x1000);
  V(v)->state = 0x8u;
  ReadAndApply(v, h);
  EXPECT_EQ(V(v)->state, 0x10u);
  EXPECT_EQ(V(v)->streamBlockBuffer, buffer);
  ASSERT_EQ(Registered().size(), 2u);
  EXPECT_EQ(Registered()[1].slot, 0u);  // slot 0 was given back first
  EXPECT_EQ(Load<uint32_t>(vel::text::kSlotLineIndexes + 4), 0x1000u);
}

TEST_F(StreamBlock, AllTextSlotsTakenRegistersNothing) {
  const uint32_t h = BlockHeader({});
  const uint32_t v = Voice(h);
  for (uint32_t k = 0; k < 36; ++k) Store<uint32_t>(vel::text::kSlotLineIndexes + 4 * k, 0x100 + k);
  V(v)->state = vs::kStreamNoDevice;
  ReadAndApply(v, h);
  EXPECT_EQ(V(v)->state, vs::kPlaying);
  EXPECT_TRUE(Registered().empty());
  EXPECT_EQ(V(v)->pendingSubtitle, -1);
}

TEST_F(StreamBlock, SizesOutsideTheBlockStopTheVoice) {
  struct Case {
    const char* what;
    BlockLayout layout;
  };
  BlockLayout text_too_big, tables_too_long, read_past;
  text_too_big.text = 4000, text_too_big.trailing = 97;     // 4097 > 4096
  tables_too_long.lengths[1] = 1000;                          // 32 + 4 x 1003 > 3956
  read_past.tables = 8;  // the read pointer sums five more words of the file's bytes
  read_past.lengths[0] = read_past.lengths[1] = read_past.lengths[2] = 1;
  const Case cases[] = {{"text", text_too_big}, {"tables", tables_too_long}, {"read pointer", read_past}};
  for (const auto& c : cases) {
    const uint32_t h = BlockHeader(c.layout);
    const uint32_t v = Voice(h);
    V(v)->state = 0x2u;
    V(v)->platformVoice = 0u;
    ReadAndApply(v, h);
    EXPECT_EQ(V(v)->state, vs::kStopped) << c.what;
    EXPECT_TRUE(Registered().empty()) << c.what;
  }
  // The bound itself: text and trailing areas filling the block exactly.
  BlockLayout exact;
  exact.tables = 0;
  exact.text = 3996, exact.trailing = 100;
  const uint32_t h = BlockHeader(exact);
  const uint32_t v = Voice(h);
  V(v)->state = 0x2u;
  ReadAndApply(v, h);
  EXPECT_EQ(V(v)->state, 0x4u);
  EXPECT_EQ(Head(v)->trailingStart, Head(v)->dataStart);
}

}  // namespace
}  // namespace tavel::test
