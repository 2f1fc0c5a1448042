// The live-services record: events held for a listener and delivered in
// posting order, the sign-in bookkeeping, the session's create, join and
// start over several frames with their failure ends, cancels, profile values,
// picture and achievement awards, on a scripted double of the console's
// calls; then the same record over the real development-kit layer, where
// users sign in locally and achievements persist per profile.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../support/event_recorder.h"
#include "kiln/ui/achievements.h"
#include "online/live.h"
#include "online_fixture.h"
#include "xdk/xdk_system.h"

namespace tavel::test {
namespace {

using namespace vel::online;

constexpr uint32_t kL = vel::online::kLive;
constexpr uint32_t kListenerHandle = 0x00070003u, kListenerObject = 0x82500000u, kListenerInstance = 0x82500100u;

// The scripted console.
struct LiveScript {
  uint32_t signin[4] = {1, 0, 0, 0};
  uint32_t create_result = 997, start_result = 997, join_result = 0;
  uint32_t write_result = 997, flush_result = 997;
  uint32_t profile_result = 997, achievement_result = 997, picture_result = 997;
  uint32_t values[3] = {0, 0, 0};
  std::map<std::string, int> calls;
  std::map<uint32_t, uint32_t> objects;  // handle -> game object
  std::vector<uint32_t> leaderboard_calls;
};
LiveScript g_live;

uint32_t LiveOverlappedArg(PPCContext&, uint8_t* base, uint32_t result, uint32_t overlapped) {
  if (result == 997 && overlapped != 0) kiln::memory::Store<uint32_t>(base, overlapped, 997);
  return result;
}
void LiveSignin(PPCContext& ctx, uint8_t*) { ctx.r3.u64 = ctx.r3.u32 < 4 ? g_live.signin[ctx.r3.u32] : 0; }
void LiveInfo(PPCContext& ctx, uint8_t*) {
  ++g_live.calls["info"];
  ctx.r3.u64 = 0;
}
void LiveCreate(PPCContext& ctx, uint8_t* base) {
  ++g_live.calls["create"];
  kiln::memory::Store<uint32_t>(base, ctx.r10.u32, 0x5E55u);
  ctx.r3.u64 = LiveOverlappedArg(ctx, base, g_live.create_result, ctx.r9.u32);
}
void LiveJoin(PPCContext& ctx, uint8_t*) {
  ++g_live.calls["join"];
  ctx.r3.u64 = g_live.join_result;
}
void LiveStart(PPCContext& ctx, uint8_t* base) {
  ++g_live.calls["start"];
  ctx.r3.u64 = LiveOverlappedArg(ctx, base, g_live.start_result, ctx.r5.u32);
}
template <const char* Name>
void LiveCount(PPCContext& ctx, uint8_t*) {
  ++g_live.calls[Name];
  ctx.r3.u64 = 0;
}
constexpr char kLiveEndName[] = "end", kLiveDeleteName[] = "delete", kLiveCloseName[] = "close", kLiveCancelName[] = "cancel",
               kLiveContextName[] = "context";
// The extended error of a finished request: the overlapped's last word.
void LiveExtendedError(PPCContext& ctx, uint8_t* base) {
  ctx.r3.u64 = kiln::memory::Load<uint32_t>(base, ctx.r3.u32 + 24);
}
void LiveProfile(PPCContext& ctx, uint8_t* base) {
  ++g_live.calls["profile"];
  if (ctx.r8.u32 == 0) {
    kiln::memory::Store<uint32_t>(base, ctx.r7.u32, 128);
    ctx.r3.u64 = 122;
    return;
  }
  kiln::memory::Store<uint32_t>(base, ctx.r8.u32, 3);
  kiln::memory::Store<uint32_t>(base, ctx.r8.u32 + 4, ctx.r8.u32 + 8);
  for (uint32_t i = 0; i < 3; ++i) kiln::memory::Store<uint32_t>(base, ctx.r8.u32 + 8 + 40 * i + 32, g_live.values[i]);
  ctx.r3.u64 = LiveOverlappedArg(ctx, base, g_live.profile_result, ctx.r9.u32);
}
void LiveAchievement(PPCContext& ctx, uint8_t* base) {
  ++g_live.calls["achievement"];
  ctx.r3.u64 = LiveOverlappedArg(ctx, base, g_live.achievement_result, ctx.r5.u32);
}
void LivePicture(PPCContext& ctx, uint8_t* base) {
  g_live.calls["picture " + std::to_string(ctx.r3.u32) + " " + std::to_string(ctx.r4.u32)]++;
  ctx.r3.u64 = LiveOverlappedArg(ctx, base, g_live.picture_result, ctx.r6.u32);
}
void LiveResolve(PPCContext& ctx, uint8_t*) {
  auto it = g_live.objects.find(ctx.r3.u32);
  ctx.r3.u64 = it == g_live.objects.end() ? 0 : it->second;
}
// Records the view id and the property's id and value of each write.
void LiveWriteStats(PPCContext& ctx, uint8_t* base) {
  const uint32_t view = ctx.r6.u32, property = kiln::memory::Load<uint32_t>(base, view + 8);
  g_live.leaderboard_calls.push_back(kiln::memory::Load<uint32_t>(base, view));
  g_live.leaderboard_calls.push_back(kiln::memory::Load<uint32_t>(base, property));
  g_live.leaderboard_calls.push_back(uint32_t(kiln::memory::Load<uint64_t>(base, property + 16)));
  ctx.r3.u64 = LiveOverlappedArg(ctx, base, g_live.write_result, ctx.r7.u32);
}
void LiveFlushStats(PPCContext& ctx, uint8_t* base) {
  ++g_live.calls["flush"];
  ctx.r3.u64 = LiveOverlappedArg(ctx, base, g_live.flush_result, ctx.r4.u32);
}
void LiveXuid(PPCContext& ctx, uint8_t* base) {
  kiln::memory::Store<uint64_t>(base, ctx.r4.u32, 0xF999u);
  ctx.r3.u64 = 0;
}
// 150 friends with ids 0xF000 + i; friend i is ranked 1000 - i unless i is
// a multiple of 3 (no entry: rank 0); the user's own row ranks 1.
uint32_t g_friends_k = 0;
void LiveFriendsEnumerator(PPCContext& ctx, uint8_t* base) {
  g_live.calls["friends from " + std::to_string(ctx.r4.u32)]++;
  g_friends_k = ctx.r4.u32 >= 150 ? 0 : std::min(100u, 150u - ctx.r4.u32);
  g_live.calls["start"] = int(ctx.r4.u32);
  kiln::memory::Store<uint32_t>(base, ctx.r6.u32, 100 * 196);
  kiln::memory::Store<uint32_t>(base, ctx.r7.u32, 0x88u);
  ctx.r3.u64 = 0;
}
void LiveFriendsEnumerate(PPCContext& ctx, uint8_t* base) {
  const uint32_t start = uint32_t(g_live.calls["start"]);
  for (uint32_t i = 0; i < g_friends_k; ++i) kiln::memory::Store<uint64_t>(base, ctx.r4.u32 + 196 * i, 0xF000u + start + i);
  ctx.r3.u64 = LiveOverlappedArg(ctx, base, 997, ctx.r7.u32);
}
void LiveOverlappedResult(PPCContext& ctx, uint8_t* base) {
  kiln::memory::Store<uint32_t>(base, ctx.r4.u32, g_friends_k);
  ctx.r3.u64 = 0;
}
void LiveReadStats(PPCContext& ctx, uint8_t* base) {
  const uint32_t n = ctx.r4.u32, ids = ctx.r5.u32, b = ctx.r9.u32;
  if (b == 0) {
    g_live.calls["stats ids " + std::to_string(n)]++;
    kiln::memory::Store<uint32_t>(base, ctx.r8.u32, 24 + 48 * n);
    ctx.r3.u64 = 122;
    return;
  }
  kiln::memory::Store<uint32_t>(base, b, 1);
  kiln::memory::Store<uint32_t>(base, b + 4, b + 8);
  kiln::memory::Store<uint32_t>(base, b + 12, n);
  kiln::memory::Store<uint32_t>(base, b + 16, n);
  kiln::memory::Store<uint32_t>(base, b + 20, b + 24);
  for (uint32_t i = 0; i < n; ++i) {
    const uint64_t id = kiln::memory::Load<uint64_t>(base, ids + 8 * i);
    const uint32_t row = b + 24 + 48 * i, f = uint32_t(id - 0xF000u);
    kiln::memory::Store<uint64_t>(base, row, id);
    kiln::memory::Store<uint32_t>(base, row + 8, id == 0xF999u ? 1u : f % 3 == 0 ? 0u : 1000u - f);
  }
  ctx.r3.u64 = LiveOverlappedArg(ctx, base, 997, ctx.r10.u32);
}
// A by-rank enumerator of three rows; 0 bytes when rows_size is 0.
uint32_t g_rows_size = 8 + 16 + 3 * 48;
void LiveRankEnumerator(PPCContext& ctx, uint8_t* base) {
  g_live.calls["by rank " + std::to_string(ctx.r4.u32) + " " + std::to_string(ctx.r5.u32)]++;
  kiln::memory::Store<uint32_t>(base, ctx.r8.u32, g_rows_size);
  kiln::memory::Store<uint32_t>(base, ctx.r9.u32, 0x77u);
  ctx.r3.u64 = 0;
}
void LiveEnumerate(PPCContext& ctx, uint8_t* base) {
  const uint32_t b = ctx.r4.u32;
  kiln::memory::Store<uint32_t>(base, b, 1);
  kiln::memory::Store<uint32_t>(base, b + 4, b + 8);
  kiln::memory::Store<uint32_t>(base, b + 8, 9);
  kiln::memory::Store<uint32_t>(base, b + 12, 500);
  kiln::memory::Store<uint32_t>(base, b + 16, 3);
  kiln::memory::Store<uint32_t>(base, b + 20, b + 24);
  for (uint32_t i = 0; i < 3; ++i) {
    const uint32_t row = b + 24 + 48 * i;
    kiln::memory::Store<uint64_t>(base, row, 0xAB00 + i);
    kiln::memory::Store<uint32_t>(base, row + 8, 4 + i);
    kiln::memory::Store<uint64_t>(base, row + 16, 0x100000000ull * 7 + 1000 * (i + 1));
    const std::string name = "player" + std::to_string(i);
    std::memcpy(base + row + 24, name.c_str(), name.size() + 1);
  }
  ctx.r3.u64 = LiveOverlappedArg(ctx, base, 997, ctx.r7.u32);
}

class LiveServices : public OnlineTest {
 protected:
  void SetUp() override {
    OnlineTest::SetUp();
    g_live = LiveScript{};
    Store<float>(0x82067AB4u, 1.0f);
    Store<float>(0x82067AC0u, 0.0f);
    Double(0x820F3130u, &LiveResolve);
    Store<uint32_t>(kListenerObject + 20, kListenerInstance);
    Call(&vel_OLLive_Construct, kL);
  }
  void TearDown() override {
    xdk::ResetSystemServices();
    OnlineTest::TearDown();
  }
  void UseScript() {
    DoubleByName("XUserGetSigninState", &LiveSignin);
    DoubleByName("XUserGetSigninInfo", &LiveInfo);
    DoubleByName("XSessionCreate", &LiveCreate);
    DoubleByName("XSessionJoinLocal", &LiveJoin);
    DoubleByName("XSessionStart", &LiveStart);
    DoubleByName("XSessionEnd", &LiveCount<kLiveEndName>);
    DoubleByName("XSessionDelete", &LiveCount<kLiveDeleteName>);
    DoubleByName("CloseHandle", &LiveCount<kLiveCloseName>);
    DoubleByName("XCancelOverlapped", &LiveCount<kLiveCancelName>);
    DoubleByName("XUserSetContext", &LiveCount<kLiveContextName>);
    DoubleByName("XGetOverlappedExtendedError", &LiveExtendedError);
    DoubleByName("XUserReadProfileSettings", &LiveProfile);
    DoubleByName("XUserWriteAchievements", &LiveAchievement);
    DoubleByName("XUserAwardGamerPicture", &LivePicture);
    DoubleByName("XSessionWriteStats", &LiveWriteStats);
    DoubleByName("XSessionFlushStats", &LiveFlushStats);
    DoubleByName("XUserGetXUID", &LiveXuid);
  }
  OLLive* L() { return reinterpret_cast<OLLive*>(base() + kL); }
  // What the script API's initialisation does with the record.
  void Initialise(uint32_t user = 0) {
    Call(&vel_OLLive_EndSession, kL);
    L()->flags = 0;
    L()->activeUser = user;
    Call(&vel_OLLive_RefreshSignIn, 1u);
    L()->flags = L()->flags | kLiveActive;
    Call(&vel_OLLive_PushRequest, uint32_t(kLiveEvInitialised), 0u, 0u);
  }
  void Listen() {
    g_live.objects[kListenerHandle] = kListenerObject;
    L()->listener = kListenerHandle;
  }
  double now_ = 10.0;
  void Frame() {
    ctx().f1 = now_;
    Call(&vel_OLLive_Update);
    now_ += 1.0 / 30;
  }
  // Completes the request in flight with an extended error (0: success).
  void Complete(uint32_t error = 0) {
    L()->overlapped.status = error;
    L()->overlapped.extendedError = error;
  }
  std::vector<uint32_t> Ids(const EventRecorder& r) {
    std::vector<uint32_t> ids;
    for (const RecordedEvent& e : r.events) ids.push_back(e.event);
    return ids;
  }
  uint32_t QueuedEvents() {
    uint32_t n = 0;
    for (uint32_t e = L()->eventQueue; e != 0; e = Load<uint32_t>(e + 12)) ++n;
    return n;
  }
  void AddAchievement(uint32_t id) {
    uint32_t node = vel::online::LiveAlloc(ctx(), base(), 8);
    Store<uint32_t>(node, id);
    Store<uint32_t>(node + 4, 0);
    uint32_t link = kL + 0x14;
    while (Load<uint32_t>(link) != 0) link = Load<uint32_t>(link) + 4;
    Store<uint32_t>(link, node);
  }
  void AddPicture(uint32_t value) {
    uint32_t node = vel::online::LiveAlloc(ctx(), base(), 12);
    Store<uint32_t>(node, value);
    Store<uint32_t>(node + 4, value);
    Store<uint32_t>(node + 8, 0);
    Store<uint32_t>(kL + 0x108, node);
  }
};

TEST_F(LiveServices, ConstructionLaysOutTheRecord) {
  EXPECT_EQ(L()->classTable, kLiveClass);
  EXPECT_EQ(L()->connectionState, 1u);
  EXPECT_EQ(L()->session, 0xFFFFFFFFu);
  EXPECT_EQ(L()->enumerator, 0xFFFFFFFFu);
  EXPECT_EQ(L()->reservedHandle, 0xFFFFFFFFu);
  EXPECT_EQ(L()->statsView[1], 1u);
  EXPECT_EQ(L()->statsView[2], kL + 0x228);
  EXPECT_EQ(L()->firstFriendsPage, 1u);
  EXPECT_EQ(L()->lobby.classTable, kLobbyListenerClass);
  EXPECT_EQ(L()->workLock.spinCount, 4000u);
  EXPECT_EQ(L()->eventLock.spinCount, 4000u);
  EXPECT_EQ(Load<uint8_t>(kL + 770), 0u);
  // Destroyed in place through slot 0 with flags 0: the base table is left.
  vel::guest::CallVirtual(ctx(), base(), kL, 0, 0u);
  EXPECT_EQ(L()->classTable, kLiveBaseClass);
}

TEST_F(LiveServices, NothingRunsBeforeInitialisation) {
  UseScript();
  EventRecorder events(16);
  Listen();
  Call(&vel_OLLive_PushRequest, 68u, 0u, 0u);
  Frame();
  EXPECT_TRUE(events.events.empty());
  EXPECT_NE(L()->eventQueue, 0u);
}

TEST_F(LiveServices, InitialisationEventsWaitForAListenerThenArriveInOrder) {
  UseScript();
  g_live.signin[2] = 2;
  EventRecorder events(8);
  Initialise();
  Frame();
  Frame();
  EXPECT_TRUE(events.events.empty()) << "no listener yet";
  Listen();
  Frame();
  ASSERT_EQ(Ids(events), (std::vector<uint32_t>{68, 68, 68, 68, 120}));
  const uint32_t expect[4] = {3, 1, 4, 1};
  for (uint32_t u = 0; u < 4; ++u) {
    EXPECT_EQ(events.events[u].receiver, kListenerInstance);
    EXPECT_EQ(BeWord(events.events[u].bytes, 0), u);
    EXPECT_EQ(BeWord(events.events[u].bytes, 4), expect[u]);
  }
  EXPECT_EQ(events.events[4].record, 0u) << "event without payload";
  EXPECT_EQ(L()->eventQueue, 0u);
  EXPECT_EQ(L()->connectionState, 3u);
  EXPECT_EQ(g_live.calls["info"], 4);
}

TEST_F(LiveServices, AListenerThatNoLongerResolvesIsSkipped) {
  UseScript();
  EventRecorder events;
  Initialise();
  Listen();
  g_live.objects.clear();  // the listening object was destroyed
  Store<uint32_t>(kListenerObject + 20, 0xDEAD0000u);
  Frame();
  EXPECT_TRUE(events.events.empty());
  EXPECT_EQ(L()->eventQueue, 0u) << "events dropped, payloads released";
}

TEST_F(LiveServices, SignInOnlineCreatesJoinsAndStartsOverFrames) {
  UseScript();
  EventRecorder events;
  Initialise();
  Listen();
  Frame();
  EXPECT_EQ(L()->connectionState, 3u);
  EXPECT_EQ(g_live.calls["create"], 0) << "no session while signed in locally";
  g_live.signin[0] = 2;
  L()->recheckTime = float(now_);
  now_ += 1.5;
  Frame();  // re-check: state 4, flags 0x2; then a create is issued
  EXPECT_EQ(L()->connectionState, 4u);
  EXPECT_EQ(g_live.calls["create"], 1);
  EXPECT_EQ(g_live.calls["context"], 1);
  EXPECT_EQ(L()->flags, kLiveActive | kLiveCreatePending);
  Frame();
  EXPECT_EQ(g_live.calls["join"], 0) << "still pending";
  Complete();
  Frame();  // creation done, join in the same frame
  EXPECT_EQ(L()->flags, kLiveActive | kLiveCreated | kLiveJoined);
  EXPECT_EQ(L()->session, 0x5E55u);
  Frame();
  EXPECT_EQ(L()->flags, kLiveActive | kLiveCreated | kLiveJoined | kLiveStartPending);
  Complete();
  Call(&vel_OLLive_QueueScoreWrite, 9u, 1234u);
  const uint32_t write = L()->writeQueue;
  Frame();  // started; the first queued write goes out in the same frame
  EXPECT_EQ(L()->flags, kLiveActive | kLiveCreated | kLiveJoined | kLiveStarted | kLiveWritePending);
  EXPECT_EQ(g_live.leaderboard_calls, (std::vector<uint32_t>{9, 0, 1234}));
  L()->flags = L()->flags & ~uint32_t(kLiveWritePending);
  // Signing out ends the session; the queued write stays.
  g_live.signin[0] = 0;
  Call(&vel_OLLive_RefreshSignIn, 0u);
  EXPECT_EQ(L()->connectionState, 1u);
  EXPECT_EQ(L()->flags, kLiveActive);
  EXPECT_EQ(L()->session, 0xFFFFFFFFu);
  EXPECT_EQ(g_live.calls["end"], 1);
  EXPECT_EQ(g_live.calls["delete"], 1);
  EXPECT_EQ(L()->writeQueue, write);
}

// Two writes, one flush, one event 63: asynchronously, and when the console
// answers the write at once (each request written once, not every frame).
TEST_F(LiveServices, TwoWritesOneFlushOneEvent63) {
  for (uint32_t immediate : {0u, 1u}) {
    UseScript();
    EventRecorder events;
    g_live = LiveScript{};
    g_live.signin[0] = 2;
    g_live.create_result = g_live.start_result = 0;
    g_live.write_result = g_live.flush_result = immediate ? 0 : 997;
    const uint32_t table = vel::online::LiveAlloc(ctx(), base(), 40);
    // Count 2: entries 0 .. 3 are scanned (2 and 3 past the count), 4 is not.
    for (uint32_t i = 0; i < 5; ++i) {
      Store<uint32_t>(table + 8 * i, 20 + i);
      Store<uint32_t>(table + 8 * i + 4, 0x100 + i);
    }
    L()->viewTable = table;
    L()->viewCount = 2;
    Initialise();
    Listen();
    for (int i = 0; i < 3; ++i) Frame();  // created, joined, started
    ASSERT_NE(L()->flags & kLiveStarted, 0u) << immediate;
    Call(&vel_OLLive_QueueScoreWrite, 23u, 5u);
    Call(&vel_OLLive_QueueScoreWrite, 24u, 6u);
    for (int i = 0; i < 8; ++i) {
      Frame();
      Complete();
    }
    EXPECT_EQ(g_live.leaderboard_calls, (std::vector<uint32_t>{23, 0x103, 5, 24, 0, 6})) << immediate;
    EXPECT_EQ(g_live.calls["flush"], 1) << immediate;
    std::vector<uint32_t> ids = Ids(events);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 63u), 1) << immediate;
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 62u), 0) << immediate;
    EXPECT_EQ(L()->writeQueue, 0u);
    L()->viewTable = 0;
  }
  // Not signed in online: refused at once.
  EventRecorder events;
  Initialise();
  g_live.signin[0] = 1;
  Call(&vel_OLLive_RefreshSignIn, 0u);
  Call(&vel_OLLive_QueueScoreWrite, 21u, 5u);
  Frame();
  EXPECT_EQ(L()->writeQueue, 0u);
  EXPECT_EQ(Ids(events).back(), 62u);
}

// Reads by rank: three rows of ten asked, handed over with event 65 and
// released after delivery; the failure ends 89 and 64.
TEST_F(LiveServices, LeaderboardReadByRankAndItsFailures) {
  UseScript();
  DoubleByName("XUserCreateStatsEnumeratorByRank", &LiveRankEnumerator);
  DoubleByName("XEnumerate", &LiveEnumerate);
  g_live.signin[0] = 2;
  g_live.create_result = g_live.start_result = 0;
  EventRecorder events(16);
  std::vector<std::string> names;
  std::vector<uint32_t> row_words;
  events.answer = [&](const RecordedEvent& e) {
    if (e.event != 65) return;
    const uint32_t rows = Load<uint32_t>(e.record + 12);
    for (uint32_t i = 0; i < Load<uint32_t>(e.record); ++i) {
      names.emplace_back(reinterpret_cast<const char*>(base() + rows + 80 * i));
      row_words.push_back(Load<uint32_t>(rows + 80 * i + 64));
      row_words.push_back(Load<uint32_t>(rows + 80 * i + 68));
      row_words.push_back(Load<uint32_t>(rows + 80 * i + 72));
      row_words.push_back(uint32_t(Load<uint64_t>(Load<uint32_t>(rows + 80 * i + 76))));
    }
  };
  Initialise();
  Listen();
  for (int i = 0; i < 3; ++i) Frame();
  auto queue_read = [&] {
    const uint32_t r = vel::online::LiveAlloc(ctx(), base(), 20);
    Store<uint32_t>(r, 0);
    Store<uint32_t>(r + 4, 9);
    Store<uint32_t>(r + 8, 1);
    Store<uint32_t>(r + 12, 10);
    Call(&vel_OLLive_QueueScoreRead, r);
  };
  queue_read();
  Frame();
  EXPECT_EQ(g_live.calls["by rank 1 10"], 1);
  EXPECT_NE(L()->flags & kLiveResultsPending, 0u);
  Complete();
  Frame();
  Frame();
  ASSERT_EQ(Ids(events).back(), 65u);
  const RecordedEvent& rows = events.events.back();
  EXPECT_EQ(BeWord(rows.bytes, 0), 3u);
  EXPECT_EQ(BeWord(rows.bytes, 4), 500u);
  EXPECT_EQ(BeWord(rows.bytes, 8), 9u);
  EXPECT_EQ(names, (std::vector<std::string>{"player0", "player1", "player2"}));
  EXPECT_EQ(row_words, (std::vector<uint32_t>{4, 1000, 1, 0xAB00, 5, 2000, 1, 0xAB01, 6, 3000, 1, 0xAB02}));
  EXPECT_EQ(L()->readQueue, 0u);
  EXPECT_EQ(L()->statsResults, 0u);
  EXPECT_EQ(L()->enumerator, 0xFFFFFFFFu);
  // Failures: unreachable service, another error, nothing to read.
  for (uint32_t error : {0x8007065Bu, 0x800704CDu, 5u}) {
    queue_read();
    Frame();
    Complete(error);
    Frame();
    Frame();
    EXPECT_EQ(Ids(events).back(), error == 5 ? 64u : 89u) << error;
    EXPECT_EQ(L()->readQueue, 0u);
  }
  g_rows_size = 0;
  queue_read();
  Frame();
  Frame();
  g_rows_size = 8 + 16 + 3 * 48;
  EXPECT_EQ(Ids(events).back(), 64u);
  EXPECT_EQ(L()->readQueue, 0u);
}

// Friends: pages of 101 and 50 ids, rank-0 rows dropped, the kept rows
// sorted and cut to the window; a window past the ranked rows is empty.
TEST_F(LiveServices, FriendsLeaderboard) {
  UseScript();
  DoubleByName("XFriendsCreateEnumerator", &LiveFriendsEnumerator);
  DoubleByName("XEnumerate", &LiveFriendsEnumerate);
  DoubleByName("XGetOverlappedResult", &LiveOverlappedResult);
  DoubleByName("XUserReadStats", &LiveReadStats);
  g_live.signin[0] = 2;
  g_live.create_result = g_live.start_result = 0;
  EventRecorder events(16);
  std::vector<uint32_t> ranks;
  events.answer = [&](const RecordedEvent& e) {
    if (e.event != 65) return;
    for (uint32_t i = 0; i < Load<uint32_t>(e.record); ++i)
      ranks.push_back(Load<uint32_t>(Load<uint32_t>(e.record + 12) + 80 * i + 64));
  };
  Initialise();
  Listen();
  for (int i = 0; i < 3; ++i) Frame();
  for (uint32_t first : {2u, 101u}) {
    const uint32_t r = vel::online::LiveAlloc(ctx(), base(), 20);
    Store<uint32_t>(r, 2);
    Store<uint32_t>(r + 4, 9);
    Store<uint32_t>(r + 8, first);
    Store<uint32_t>(r + 12, 5);
    Call(&vel_OLLive_QueueScoreRead, r);
    events.events.clear();
    ranks.clear();
    for (int i = 0; i < 20 && L()->readQueue != 0; ++i) {
      Frame();
      Complete();
    }
    Frame();
    ASSERT_EQ(Ids(events), (std::vector<uint32_t>{65})) << first;
    if (first == 2) {
      EXPECT_EQ(BeWord(events.events[0].bytes, 0), 5u);
      EXPECT_EQ(BeWord(events.events[0].bytes, 4), 101u) << "100 ranked friends and the user";
      EXPECT_EQ(ranks, (std::vector<uint32_t>{852, 854, 855, 857, 858}));
    } else {
      EXPECT_EQ(BeWord(events.events[0].bytes, 0), 0u);
      EXPECT_EQ(BeWord(events.events[0].bytes, 4), 0u);
      EXPECT_EQ(BeWord(events.events[0].bytes, 12), 0u);
    }
    EXPECT_EQ(L()->friendRows, 0u);
    EXPECT_EQ(L()->friendsStart, 0u);
    EXPECT_EQ(L()->firstFriendsPage, 1u);
  }
  EXPECT_EQ(g_live.calls["stats ids 101"], 2);
  EXPECT_EQ(g_live.calls["stats ids 50"], 2);
  EXPECT_EQ(g_live.calls["friends from 150"], 2);
}

// 14 failures leave creation on, the 15th gives it up; 0x8056F002 at once.
TEST_F(LiveServices, SessionCreationIsGivenUpAfterFifteenFailures) {
  UseScript();
  g_live.signin[0] = 2;
  Initialise();
  for (uint32_t n = 1; n <= 15; ++n) {
    Frame();
    ASSERT_EQ(L()->flags & kLiveCreatePending, kLiveCreatePending) << n;
    Complete(0x80070005u);
    Frame();
    EXPECT_EQ(L()->createFailures, n);
    EXPECT_EQ((L()->flags & kLiveCreateGivenUp) != 0, n == 15) << n;
  }
  Frame();
  EXPECT_EQ(g_live.calls["create"], 15);

  Initialise();
  L()->createFailures = 0;
  Frame();
  Complete(0x8056F002u);
  Frame();
  EXPECT_EQ(L()->createFailures, 1u);
  EXPECT_NE(L()->flags & kLiveCreateGivenUp, 0u);
}

TEST_F(LiveServices, CreationRefusedAtOnceFailsTheSession) {
  UseScript();
  EventRecorder events;
  g_live.signin[0] = 2;
  g_live.create_result = 1062;
  Initialise();
  Listen();
  Frame();
  EXPECT_EQ(L()->connectionState, 0u);
  Frame();
  EXPECT_EQ(Ids(events).back(), 60u);
}

TEST_F(LiveServices, JoiningIsGivenUpAfterFifteenAttempts) {
  UseScript();
  EventRecorder events;
  g_live.signin[0] = 2;
  g_live.create_result = 0;
  g_live.join_result = 1062;
  Initialise();
  Listen();
  Frame();  // created at once
  for (uint32_t n = 1; n <= 14; ++n) {
    Frame();
    ASSERT_EQ(L()->joinAttempts, n);
    ASSERT_EQ(L()->connectionState, 4u);
  }
  Frame();
  EXPECT_EQ(L()->joinAttempts, 0u);
  EXPECT_EQ(L()->connectionState, 1u);
  EXPECT_EQ(L()->flags & kLiveCreated, 0u);
  EXPECT_EQ(g_live.calls["join"], 15);
  Frame();
  EXPECT_EQ(Ids(events).back(), 60u);
}

// A cancel drops the head request of the pending kind, without an event.
TEST_F(LiveServices, CancelDropsThePendingRequest) {
  UseScript();
  struct Case {
    uint32_t flag;
    size_t queue;  // 0: none
  };
  for (const Case& c : {Case{kLiveCreatePending, 0}, Case{kLiveStartPending, 0}, Case{kLiveWritePending, 0x0C},
                        Case{kLiveFlushPending, 0}, Case{kLiveProfilePending, 0x104},
                        Case{kLivePicturePending, 0x108}, Case{kLiveAchievementPending, 0x14}}) {
    Initialise();
    Frame();
    uint32_t node = 0, second = 0;
    if (c.queue != 0) {
      node = vel::online::LiveAlloc(ctx(), base(), 16);
      second = vel::online::LiveAlloc(ctx(), base(), 16);
      std::memset(base() + node, 0, 16);
      std::memset(base() + second, 0, 16);
      const uint32_t next = c.queue == 0x0C || c.queue == 0x108 ? 8 : 4;
      Store<uint32_t>(node + next, second);
      Store<uint32_t>(kL + uint32_t(c.queue), node);
    }
    L()->flags = kLiveActive | c.flag;
    L()->overlapped.status = 997;
    L()->cancelRequested = 1;
    const int cancels = g_live.calls["cancel"];
    const uint32_t queued = QueuedEvents();
    Call(&vel_OLLive_ProcessCancel);
    EXPECT_EQ(QueuedEvents(), queued) << "no event for " << c.flag;
    EXPECT_EQ(g_live.calls["cancel"], cancels + 1) << c.flag;
    EXPECT_EQ(L()->flags & c.flag, 0u) << c.flag;
    EXPECT_EQ(L()->cancelRequested, 0u);
    if (c.queue != 0) {
      EXPECT_EQ(Load<uint32_t>(kL + uint32_t(c.queue)), second) << c.flag;
      Store<uint32_t>(kL + uint32_t(c.queue), 0);
    }
  }
  // Nothing pending: only the console call and the byte.
  L()->flags = kLiveActive;
  L()->cancelRequested = 1;
  Call(&vel_OLLive_ProcessCancel);
  EXPECT_EQ(L()->flags, kLiveActive);
  EXPECT_EQ(L()->cancelRequested, 0u);
}

TEST_F(LiveServices, ProfileValuesAreReadOncePerSignIn) {
  UseScript();
  EventRecorder events(16);
  g_live.values[0] = 11;
  g_live.values[1] = 22;
  g_live.values[2] = 33;
  Initialise();
  Listen();
  Frame();
  events.events.clear();
  Call(&vel_OLLive_RequestProfile, 4u);
  Call(&vel_OLLive_RequestProfile, 1u);
  Call(&vel_OLLive_RequestProfile, 0u);
  Call(&vel_OLLive_RequestProfile, 0u);  // before the first read ends: read twice
  Frame();                               // size query and read, pending
  Complete();
  Frame();  // first done; the second request starts
  Complete();
  Frame();
  Frame();
  Call(&vel_OLLive_RequestProfile, 0u);  // answered from the record
  Frame();
  ASSERT_EQ(Ids(events), (std::vector<uint32_t>{70, 70, 71, 71, 71}));
  EXPECT_EQ(BeWord(events.events[0].bytes, 0), 4u);
  EXPECT_EQ(BeWord(events.events[1].bytes, 0), 1u);
  for (size_t i = 2; i < 5; ++i) {
    EXPECT_EQ(BeWord(events.events[i].bytes, 0), 0u);
    EXPECT_EQ(BeWord(events.events[i].bytes, 4), 22u) << "A: the second setting";
    EXPECT_EQ(BeWord(events.events[i].bytes, 8), 11u) << "B: the first";
    EXPECT_EQ(BeWord(events.events[i].bytes, 12), 33u);
  }
  EXPECT_EQ(g_live.calls["profile"], 4) << "two size queries, two reads";
  // A new sign-in reads again.
  g_live.signin[0] = 0;
  Call(&vel_OLLive_RefreshSignIn, 0u);
  g_live.signin[0] = 1;
  Call(&vel_OLLive_RefreshSignIn, 0u);
  EXPECT_EQ(L()->users[0].valuesRead, 0u);
}

TEST_F(LiveServices, ProfileReadFailureGivesEvent72) {
  UseScript();
  EventRecorder events(4);
  Initialise();
  Listen();
  Frame();
  events.events.clear();
  g_live.profile_result = 1627;
  Call(&vel_OLLive_RequestProfile, 0u);
  Frame();
  Frame();
  ASSERT_EQ(Ids(events), (std::vector<uint32_t>{72}));
  EXPECT_EQ(BeWord(events.events[0].bytes, 0), 0u);
  EXPECT_EQ(L()->profileQueue, 0u);
}

TEST_F(LiveServices, AwardsEndWithTheirEvents) {
  UseScript();
  EventRecorder events;
  Initialise();
  Listen();
  Frame();
  events.events.clear();
  AddPicture(2);
  Frame();
  EXPECT_EQ(g_live.calls["picture 2 2"], 1) << "the value is user and picture";
  Complete();
  Frame();
  AddPicture(3);
  Frame();
  Complete(5);
  Frame();
  // Achievements: success, extended error 1, another error, refused at once.
  for (uint32_t error : {0u, 1u, 7u}) {
    AddAchievement(40 + error);
    Frame();
    EXPECT_EQ(L()->award[1], 40 + error);
    Complete(error);
    Frame();
  }
  g_live.achievement_result = 1062;
  AddAchievement(50);
  Frame();
  // Another active user than the save's: 77 without a console call.
  g_live.achievement_result = 997;
  Store<uint32_t>(0x8249C61Cu, 2);
  AddAchievement(51);
  const int calls = g_live.calls["achievement"];
  Frame();
  Frame();
  EXPECT_EQ(g_live.calls["achievement"], calls);
  EXPECT_EQ(Ids(events), (std::vector<uint32_t>{73, 74, 75, 76, 77, 77, 77}));
  EXPECT_EQ(L()->achievementQueue, 0u);
  EXPECT_EQ(L()->pictureQueue, 0u);
}

// Four threads post events while the main thread steps: every event is
// delivered once, each thread's in its own order.
TEST_F(LiveServices, EventsPostedFromFourThreads) {
  UseScript();
  EventRecorder events(4);
  Initialise();
  Listen();
  Frame();
  events.events.clear();
  constexpr uint32_t kPerThread = 200;
  std::vector<std::thread> threads;
  std::atomic<int> done{0};
  uint8_t* const memory = base();
  for (uint32_t t = 0; t < 4; ++t)
    threads.emplace_back([&done, memory, t] {
      auto thread = kiln::system::XThread::BindCurrent(0x10000, "live poster");
      for (uint32_t i = 0; i < kPerThread; ++i)
        vel::guest::Call(&vel_OLLive_PushRequest, thread->context(), memory, 1000 + t, 0u, 0u);
      kiln::system::XThread::UnbindCurrent();
      ++done;
    });
  while (done.load() < 4) Frame();
  for (auto& th : threads) th.join();
  Frame();
  std::map<uint32_t, uint32_t> count;
  for (const RecordedEvent& e : events.events) ++count[e.event];
  for (uint32_t t = 0; t < 4; ++t) EXPECT_EQ(count[1000 + t], kPerThread);
}

// ---- The real development-kit layer ----

class LiveServicesReal : public LiveServices {
 protected:
  void SetUp() override {
    LiveServices::SetUp();
    folder_ = std::filesystem::temp_directory_path() /
              ("tavel_live_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    xdk::SetAchievementFolder(folder_.string());
    callback_ = kiln::system::achievement_manager().RegisterNotificationCallback(
        [this](const kiln::system::AchievementEvent& e) { reported_.push_back(e.id); });
  }
  void TearDown() override {
    kiln::system::achievement_manager().UnregisterCallback(callback_);
    xdk::SetAchievementFolder("");
    std::filesystem::remove_all(folder_);
    LiveServices::TearDown();
  }
  std::filesystem::path folder_;
  uint64_t callback_ = 0;
  std::vector<uint32_t> reported_;
};

TEST_F(LiveServicesReal, SignedInLocallyProfileAndAchievements) {
  EventRecorder events(16);
  Initialise();
  Listen();
  Frame();
  ASSERT_EQ(Ids(events), (std::vector<uint32_t>{68, 68, 68, 68, 120}));
  const uint32_t expect[4] = {3, 1, 1, 1};
  for (uint32_t u = 0; u < 4; ++u) EXPECT_EQ(BeWord(events.events[u].bytes, 4), expect[u]) << u;
  EXPECT_EQ(L()->connectionState, 3u);
  events.events.clear();
  Call(&vel_OLLive_RequestProfile, 0u);
  AddAchievement(7);
  for (int i = 0; i < 6; ++i) Frame();
  ASSERT_EQ(Ids(events), (std::vector<uint32_t>{71, 75}));
  EXPECT_EQ(BeWord(events.events[0].bytes, 4), 0u) << "no stored settings";
  EXPECT_EQ(reported_, (std::vector<uint32_t>{7}));
  EXPECT_TRUE(logs_.Contains("profile settings asked for"));
  EXPECT_EQ(L()->createFailures, 0u) << "no session work signed in locally";

  // A later run from the same profile folder: unlocked already, no report.
  xdk::SetAchievementFolder(folder_.string());
  {
    std::ofstream(folder_ / "achievements.toml.tmp") << "unlocked = [7, 8";  // an interrupted write
  }
  events.events.clear();
  AddAchievement(7);
  for (int i = 0; i < 3; ++i) Frame();
  EXPECT_EQ(Ids(events), (std::vector<uint32_t>{75}));
  EXPECT_EQ(reported_.size(), 1u);
  AddAchievement(8);
  for (int i = 0; i < 3; ++i) Frame();
  EXPECT_EQ(reported_, (std::vector<uint32_t>{7, 8}));
}

TEST_F(LiveServicesReal, DamagedAchievementFileCountsAsEmpty) {
  {
    std::ofstream(folder_ / "achievements.toml") << "unlocked = [1, \"x\"]\n";
  }
  const uint32_t award = Alloc(8);
  Store<uint32_t>(award, 0);
  Store<uint32_t>(award + 4, 1);
  EXPECT_EQ(Call<uint32_t>(&xdk::XUserWriteAchievements, 1u, award, 0u), 0u);
  EXPECT_EQ(reported_, (std::vector<uint32_t>{1}));
  EXPECT_TRUE(logs_.Contains("damaged"));
  xdk::SetAchievementFolder(folder_.string());  // read back
  EXPECT_EQ(Call<uint32_t>(&xdk::XUserWriteAchievements, 1u, award, 0u), 0u);
  EXPECT_EQ(reported_.size(), 1u);
  // A user not signed in unlocks nothing.
  Store<uint32_t>(award, 2);
  Store<uint32_t>(award + 4, 9);
  EXPECT_EQ(Call<uint32_t>(&xdk::XUserWriteAchievements, 1u, award, 0u), 0u);
  EXPECT_EQ(reported_.size(), 1u);
}

TEST_F(LiveServicesReal, ProfileSettingsSizeQueryThenIntegers) {
  const uint32_t ids = Alloc(12), size = Alloc(4), results = Alloc(256);
  for (uint32_t i = 0; i < 3; ++i) Store<uint32_t>(ids + 4 * i, 0x10040001u + i);
  Store<uint32_t>(size, 0);
  EXPECT_EQ(Call<uint32_t>(&xdk::XUserReadProfileSettings, 0u, 0u, 3u, ids, size, 0u, 0u), 122u);
  EXPECT_EQ(Load<uint32_t>(size), 8u + 3 * 40);
  Store<uint32_t>(size, 127);
  EXPECT_EQ(Call<uint32_t>(&xdk::XUserReadProfileSettings, 0u, 0u, 3u, ids, size, results, 0u), 122u);
  Store<uint32_t>(size, 128);
  std::memset(base() + results, 0xAB, 256);
  EXPECT_EQ(Call<uint32_t>(&xdk::XUserReadProfileSettings, 0u, 0u, 3u, ids, size, results, 0u), 0u);
  EXPECT_EQ(Load<uint32_t>(results), 3u);
  EXPECT_EQ(Load<uint32_t>(results + 4), results + 8);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(Load<uint32_t>(results + 8 + 40 * i + 16), 0x10040001u + i);
    EXPECT_EQ(Load<uint8_t>(results + 8 + 40 * i + 24), 1u) << "32-bit integer";
    EXPECT_EQ(Load<uint32_t>(results + 8 + 40 * i + 32), 0u);
  }
  EXPECT_EQ(Load<uint8_t>(results + 128), 0xABu) << "nothing written past the size";
  EXPECT_EQ(Call<uint32_t>(&xdk::XUserReadProfileSettings, 0u, 1u, 3u, ids, size, results, 0u), 1317u);
}

// After the sign-in screen, the interface-closed and sign-in-change
// notifications bring the state back one second later.
TEST_F(LiveServicesReal, SignInScreenReturnsToTheUsersState) {
  Initialise();
  Frame();
  L()->connectionState = 2;  // the sign-in screen
  L()->connectionState = 1;  // the system interface closed
  L()->recheckTime = float(now_);
  const float armed = L()->recheckTime;
  now_ += 0.5;
  Frame();
  EXPECT_EQ(L()->connectionState, 1u);
  EXPECT_EQ(float(L()->recheckTime), armed);
  now_ += 0.6;
  Frame();
  EXPECT_EQ(L()->connectionState, 3u);
  EXPECT_EQ(float(L()->recheckTime), 0.0f);
}

TEST_F(LiveServicesReal, SessionAndLeaderboardCallsFailAtOnce) {
  EXPECT_EQ(Call<uint32_t>(&xdk::XSessionCreate), 1062u);
  EXPECT_EQ(Call<uint32_t>(&xdk::XFriendsCreateEnumerator), 1062u);
  EXPECT_EQ(Call<uint32_t>(&xdk::XUserReadStats), 1062u);
}

}  // namespace
}  // namespace tavel::test
