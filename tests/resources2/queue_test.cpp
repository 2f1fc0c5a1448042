// The asynchronous resource request queue: order, references, the refresh
// slot, signalling, a refusing pool, the wake-up hold, and producers on
// three threads against the queue's own thread.
#include <mutex>

#include "../resources/resource_fixture.h"
#include "files/resources/discardable.h"
#include "files/resources/request_queue.h"
#include "xdk/xdk.h"

namespace tavel::test {
namespace {

using vel::resources::kRequestQueue;
namespace rp = vel::resources::pools;

struct QueueCall {
  char what;  // 'L' load, 'R' release, 'F' refresh, 'A' reference array release
  uint32_t record, entryHead, entryTarget, priority;
};
std::mutex g_queue_calls_mutex;
std::vector<QueueCall> g_queue_calls;
void RecordQueueCall(QueueCall c) {
  std::lock_guard<std::mutex> lock(g_queue_calls_mutex);
  g_queue_calls.push_back(c);
}

class QueueTest : public ResourceTest {
 protected:
  void SetUp() override {
    ResourceTest::SetUp();
    g_queue_calls.clear();
    InitRegistry();
    StartUp(rp::kRefResRequestPool, 128, 128);
    std::memset(vel::mem::at<uint8_t>(kRequestQueue), 0, sizeof(RefResAsyncQueue));
    auto* q = Q();
    vel::base::InitThreadObject(q->thread, vel::base::kEngineThreadClass);
    vel::base::InitLock(ctx(), base(), kRequestQueue + offsetof(RefResAsyncQueue, lock));
    q->semaphore = Call<uint32_t>(&xdk::CreateSemaphoreA, 0u, 0u, 0x7FFFFFFFu, 0u);
    q->consumerWaits = 1;
    Double(vel::resources::kLoadDiscardableData, +[](PPCContext& c, uint8_t* b) {
      RecordQueueCall({'L', c.r3.u32, kiln::memory::Load<uint32_t>(b, c.r4.u32),
                       kiln::memory::Load<uint32_t>(b, c.r4.u32 + 4), c.r5.u32});
      c.r3.u64 = 0;
    });
    Double(vel::resources::kReleaseDiscardableDataNow, +[](PPCContext& c, uint8_t* b) {
      RecordQueueCall({'R', c.r3.u32, kiln::memory::Load<uint32_t>(b, c.r4.u32),
                       kiln::memory::Load<uint32_t>(b, c.r4.u32 + 4), 0});
    });
    Double(vel::resources::kRefArrayRelease, +[](PPCContext& c, uint8_t* b) {
      RecordQueueCall({'A', c.r3.u32, 0, 0, 0});
      vel::mem::AtomicAdd32(b, c.r3.u32, -1);
      vel::mem::AtomicAdd32(b, c.r3.u32 + 4, -1);
    });
    // A resource class whose slot 9 records the refresh.
    table_ = Alloc(64);
    for (uint32_t i = 0; i < 16; ++i) Store<uint32_t>(table_ + 4 * i, 0);
    uint32_t refresh = kiln::runtime::AssignSyntheticAddress("queue test refresh", +[](PPCContext& c, uint8_t*) {
      RecordQueueCall({'F', c.r3.u32, 0, 0, 0});
    });
    Store<uint32_t>(table_ + 36, refresh);
  }
  RefResAsyncQueue* Q() { return vel::mem::at<RefResAsyncQueue>(kRequestQueue); }
  uint32_t NewResource(uint32_t crc) {
    uint32_t r = NewBase(5, crc);
    Store<uint32_t>(r, table_);
    R(r)->refCount = 1;  // the registration's reference
    return r;
  }
  uint32_t Entry(uint32_t head, uint32_t target) {
    uint32_t e = Alloc(8);
    Store<uint32_t>(e, head);
    Store<uint32_t>(e + 4, target);
    return e;
  }
  uint32_t ProcessOne() { return Call<uint32_t>(&vel_RefResAsyncQueue_ProcessOne, kRequestQueue); }
  uint32_t SemaphoreCount() {
    uint32_t n = 0;
    while (Call<uint32_t>(&xdk::WaitForSingleObject, static_cast<uint32_t>(Q()->semaphore), 0u) == 0) ++n;
    return n;
  }
  uint32_t table_ = 0;
};

// Load, release, refresh and a second load of the same target: processed in
// queue order, each with its own reference, then the queue is empty.
TEST_F(QueueTest, RequestsRunInOrderWithOneReferenceEach) {
  uint32_t a = NewResource(0x111), b = NewResource(0x222);
  uint32_t arr = Alloc(40);
  Store<uint32_t>(arr, 1);
  Store<uint32_t>(arr + 4, 1);
  Call(&vel_RefResAsyncQueue_EnqueueLoadRequest, kRequestQueue, Entry(0x00050003u, a), 3u);
  Call(&vel_RefResAsyncQueue_EnqueueRequest, kRequestQueue, Entry(0x00050000u, a));
  Call(&vel_RefResAsyncQueue_EnqueueRefreshRequest, kRequestQueue, Entry(0x00050000u, b));
  Call(&vel_RefResAsyncQueue_EnqueueLoadRequest, kRequestQueue, Entry(0x00050000u, a), 0u);
  Call(&vel_RefResAsyncQueue_EnqueueRequest, kRequestQueue, Entry(0x01080000u, arr));
  EXPECT_EQ(static_cast<uint32_t>(R(a)->refCount), 4u);
  EXPECT_EQ(static_cast<uint32_t>(R(b)->refCount), 2u);
  EXPECT_EQ(Load<uint32_t>(arr), 2u);
  EXPECT_EQ(Load<uint32_t>(arr + 4), 2u);
  EXPECT_EQ(static_cast<uint32_t>(Q()->count), 5u);
  EXPECT_EQ(static_cast<uint32_t>(Q()->signals), 5u);
  EXPECT_EQ(Q()->workPending, 0);
  // Links: head's previous and tail's next are 0, the middle ones chained.
  auto* head = vel::mem::at<RefResRequest>(Q()->head);
  EXPECT_EQ(static_cast<uint32_t>(head->previous), 0u);
  EXPECT_EQ(static_cast<uint32_t>(vel::mem::at<RefResRequest>(head->next)->previous), static_cast<uint32_t>(Q()->head));
  EXPECT_EQ(static_cast<uint32_t>(vel::mem::at<RefResRequest>(Q()->tail)->next), 0u);

  for (int i = 0; i < 5; ++i) EXPECT_EQ(ProcessOne(), 1u);
  EXPECT_EQ(ProcessOne(), 0u);
  ASSERT_EQ(g_queue_calls.size(), 6u);
  EXPECT_EQ(g_queue_calls[0].what, 'L');
  EXPECT_EQ(g_queue_calls[0].record, a + 12);
  EXPECT_EQ(g_queue_calls[0].entryHead, 0x00050003u);  // the caller's entry word travels
  EXPECT_EQ(g_queue_calls[0].entryTarget, a);
  EXPECT_EQ(g_queue_calls[0].priority, 3u);
  EXPECT_EQ(g_queue_calls[1].what, 'R');
  EXPECT_EQ(g_queue_calls[1].record, a + 12);
  EXPECT_EQ(g_queue_calls[2].what, 'F');
  EXPECT_EQ(g_queue_calls[2].record, b);
  EXPECT_EQ(g_queue_calls[3].what, 'L');
  EXPECT_EQ(g_queue_calls[3].priority, 0u);
  EXPECT_EQ(g_queue_calls[4].what, 'R');
  EXPECT_EQ(g_queue_calls[4].record, arr + 8);
  EXPECT_EQ(g_queue_calls[5].what, 'A');
  EXPECT_EQ(g_queue_calls[5].record, arr);
  EXPECT_EQ(static_cast<uint32_t>(R(a)->refCount), 1u);
  EXPECT_EQ(static_cast<uint32_t>(R(b)->refCount), 1u);
  EXPECT_EQ(Load<uint32_t>(arr), 1u);
  EXPECT_EQ(static_cast<uint32_t>(Q()->count), 0u);
  EXPECT_EQ(static_cast<uint32_t>(Q()->head), 0u);
  EXPECT_EQ(static_cast<uint32_t>(Q()->tail), 0u);
  EXPECT_EQ(static_cast<uint32_t>(Pool(rp::kRefResRequestPool)->usedCount), 0u);
  EXPECT_EQ(SemaphoreCount(), 5u);
}

// A request of an unknown kind only gives its reference back.
TEST_F(QueueTest, UnknownKindOnlyReleasesItsReference) {
  uint32_t a = NewResource(0x111);
  Call(&vel_RefResAsyncQueue_EnqueueRequest, kRequestQueue, Entry(0, a));
  Store<uint32_t>(Q()->head + 8, 7);
  EXPECT_EQ(ProcessOne(), 1u);
  EXPECT_TRUE(g_queue_calls.empty());
  EXPECT_EQ(static_cast<uint32_t>(R(a)->refCount), 1u);
}

// Without a consumer waiting the producer only marks work pending.
TEST_F(QueueTest, WithoutConsumerOnlyWorkPendingIsSet) {
  Q()->consumerWaits = 0;
  uint32_t a = NewResource(0x111);
  Call(&vel_RefResAsyncQueue_EnqueueRequest, kRequestQueue, Entry(0, a));
  EXPECT_EQ(Q()->workPending, 1);
  EXPECT_EQ(static_cast<uint32_t>(Q()->signals), 0u);
  EXPECT_EQ(SemaphoreCount(), 0u);
}

// A request pool that gives no record: nothing is linked and the reference
// just taken is dropped again.
TEST_F(QueueTest, RefusingPoolLinksNothing) {
  auto* p = Pool(rp::kRefResRequestPool);
  p->freshCount = 0;
  p->searchStart = 0;
  p->firstPage = 0;
  p->lastPage = 0;
  p->growCount = 0x08000000u;  // a 4 GiB block
  Heap(General())->flags = 0;
  uint32_t a = NewResource(0x111);
  Call(&vel_RefResAsyncQueue_EnqueueLoadRequest, kRequestQueue, Entry(0, a), 2u);
  EXPECT_EQ(static_cast<uint32_t>(R(a)->refCount), 1u);
  EXPECT_EQ(static_cast<uint32_t>(Q()->head), 0u);
  EXPECT_EQ(static_cast<uint32_t>(Q()->count), 0u);
  EXPECT_EQ(static_cast<uint32_t>(Q()->signals), 0u);
  EXPECT_TRUE(logs_.Contains("no request record for a queued load"));
  EXPECT_EQ(ProcessOne(), 0u);
}

// Held wake-ups: requests queued meanwhile signal once, on release.
TEST_F(QueueTest, HeldWakeupsSignalOnceOnRelease) {
  uint32_t a = NewResource(0x111);
  Call(&vel_RefResAsyncQueue_HoldWakeups, kRequestQueue, 1u);
  EXPECT_EQ(Q()->consumerWaits, 0);
  for (int i = 0; i < 3; ++i) Call(&vel_RefResAsyncQueue_EnqueueRequest, kRequestQueue, Entry(0, a));
  EXPECT_EQ(static_cast<uint32_t>(Q()->signals), 0u);
  EXPECT_EQ(Q()->workPending, 1);
  Call(&vel_RefResAsyncQueue_HoldWakeups, kRequestQueue, 0u);
  EXPECT_EQ(Q()->consumerWaits, 1);
  EXPECT_EQ(Q()->workPending, 0);
  EXPECT_EQ(static_cast<uint32_t>(Q()->signals), 1u);
  EXPECT_EQ(SemaphoreCount(), 1u);
  EXPECT_EQ(static_cast<uint32_t>(Q()->lock.recursion), 0u);
  // Held and released with nothing queued: no signal.
  Call(&vel_RefResAsyncQueue_HoldWakeups, kRequestQueue, 1u);
  Call(&vel_RefResAsyncQueue_HoldWakeups, kRequestQueue, 0u);
  EXPECT_EQ(static_cast<uint32_t>(Q()->signals), 1u);
}

// Three producer threads against the queue's own thread: each producer's
// requests are carried out in its order, the stopping thread drains what is
// left, and every reference returns to its start value.
TEST_F(QueueTest, StressProducersAgainstTheQueueThread) {
  constexpr uint32_t kPerProducer = 300;
  uint32_t res[3];
  for (uint32_t p = 0; p < 3; ++p) res[p] = NewResource(0x1000 + p);
  uint32_t cls = Alloc(16);
  Store<uint32_t>(cls + 4, vel::guest::AddressOf(&vel_RefResAsyncQueue_ThreadMain));
  Q()->thread.classTable = cls;
  Call(&vel_Thread_Create, kRequestQueue, 0u, 0x10000u, 0u);

  std::vector<std::thread> producers;
  for (uint32_t p = 0; p < 3; ++p) {
    uint32_t entry = Entry(0x00050000u, res[p]);
    producers.push_back(Guest([p, entry](PPCContext& c, uint8_t* b) {
      for (uint32_t i = 0; i < kPerProducer; ++i) {
        vel::guest::Call(&vel_RefResAsyncQueue_EnqueueLoadRequest, c, b, kRequestQueue, entry, p * 1000 + i);
        if (i % 64 == 0) std::this_thread::yield();
      }
    }));
  }
  for (auto& t : producers) t.join();
  // Let the thread take some, then stop it and drain the rest here.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    std::lock_guard<std::mutex> lock(g_queue_calls_mutex);
    if (!g_queue_calls.empty()) break;
  }
  Call(&vel_RefResAsyncQueue_Destruct, kRequestQueue);
  {
    std::lock_guard<std::mutex> lock(g_queue_calls_mutex);
    EXPECT_GT(g_queue_calls.size(), 0u) << "the queue's thread carried out nothing";
  }
  EXPECT_EQ(static_cast<uint32_t>(Q()->thread.classTable), vel::base::kThreadBaseClass);
  while (ProcessOne() != 0) {
  }
  ASSERT_EQ(g_queue_calls.size(), 3 * kPerProducer);
  uint32_t next[3] = {0, 0, 0};
  for (const auto& c : g_queue_calls) {
    uint32_t p = c.priority / 1000;
    ASSERT_LT(p, 3u);
    EXPECT_EQ(c.record, res[p] + 12);
    EXPECT_EQ(c.priority % 1000, next[p]) << "producer " << p;
    next[p] = c.priority % 1000 + 1;
  }
  for (uint32_t p = 0; p < 3; ++p) EXPECT_EQ(static_cast<uint32_t>(R(res[p])->refCount), 1u);
  EXPECT_EQ(static_cast<uint32_t>(Pool(rp::kRefResRequestPool)->usedCount), 0u);
  EXPECT_EQ(static_cast<uint32_t>(Q()->count), 0u);
}

}  // namespace
}  // namespace tavel::test
