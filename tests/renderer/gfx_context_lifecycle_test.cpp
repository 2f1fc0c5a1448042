// Creation and shutdown of the graphics device context: the order of the
// steps against the frame builder's doubles, the render thread's objects,
// the frame heap's three generations (one failing), and what shutdown
// releases and skips.
#include "call_recorder.h"
#include "globals/globals.h"
#include "renderer/frame_heap.h"
#include "renderer/gfx_context.h"
#include "renderer/render_app.h"
#include "renderer/render_targets.h"
#include "renderer_fixture.h"
#include "xdk/xdk.h"

KILN_GUEST_DECLARE(vel_StaticInit_RTRecordNode);

namespace tavel::test {
namespace {

using namespace vel::renderer;

constexpr uint32_t kLifecycleBuilderInit = 0x821562E8u, kLifecycleBuilderShutdown = 0x82156488u;
constexpr uint32_t kLifecycleSubObject = 0x8212C3A0u;

class GfxLifecycle : public RendererTestOn<EngineTest> {
 protected:
  void Start(uint32_t region) {
    MakeManager(region, runtime().memory().virtual_heap().Alloc(280 + region));
    Double(vel::globals::kAtexit, +[](PPCContext& c, uint8_t*) { c.r3.u64 = 0; });
    Call(&vel_StaticInit_RTRecordNode);
    g_recorder = &rec_;
    Double(kLifecycleBuilderInit, &RecordRoutine<kLifecycleBuilderInit>);
    Double(kLifecycleBuilderShutdown, &RecordRoutine<kLifecycleBuilderShutdown>);
    Double(kLifecycleSubObject, &RecordRoutine<kLifecycleSubObject>);
  }
  void TearDown() override {
    g_recorder = nullptr;
    RendererTestOn<EngineTest>::TearDown();
  }
  RenderAppContext* App() { return vel::mem::at<RenderAppContext>(kRenderAppContext); }
  GfxFrameHeap* FH() { return vel::mem::at<GfxFrameHeap>(kFrameHeap); }
  CallRecorder rec_;
};

TEST_F(GfxLifecycle, CreateBuildsTheContextHeapAndManagerInOrder) {
  Start(64u << 20);
  Store<uint32_t>(kRenderAppContext + 0xC, 0x77u);
  Call(&vel_GfxContext_Create, kRenderAppContext);
  EXPECT_EQ(rec_.Names(), (std::vector<std::string>{"821562E8", "8212C3A0"}));  // builder first
  EXPECT_EQ(rec_.calls[0].r[0], kRenderAppContext);
  EXPECT_EQ(Load<uint32_t>(kGfxContextPointer), kGfxContext);
  EXPECT_EQ(Load<uint32_t>(0x82496C00u), 800u);  // read before display initialisation
  EXPECT_EQ(Load<uint32_t>(0x82496C04u), 600u);
  EXPECT_EQ(Load<uint32_t>(kFrameHeapPointer), kFrameHeap);
  EXPECT_EQ(Load<uint32_t>(kRenderTargetMgrPointer), kRenderTargetMgr);
  EXPECT_EQ(uint32_t(FH()->generation), 0u);
  EXPECT_EQ(uint32_t(FH()->lock.spinCount), 4000u);
  for (uint32_t g = 0; g < 3; ++g) {
    const uint32_t head = FH()->heads[g];
    ASSERT_NE(head, 0u) << g;
    EXPECT_EQ(Load<uint32_t>(head), 0x400000u);
    EXPECT_EQ(Load<uint32_t>(head + 4), 0u);
    EXPECT_EQ(Load<uint32_t>(head + 8) % 0x1000, 0u);
    EXPECT_EQ(Load<uint32_t>(head + 12), 0u);
  }
  const uint32_t events[3] = {App()->shutdownRequested, App()->displayInitialised, App()->renderLoopFinished};
  EXPECT_NE(events[0], 0u);
  EXPECT_NE(events[0], events[1]);
  EXPECT_NE(events[1], events[2]);
  EXPECT_EQ(uint32_t(App()->renderLock.spinCount), 4000u);
  EXPECT_EQ(uint32_t(App()->renderThread.classTable), kRenderThreadClass);
  EXPECT_EQ(uint32_t(App()->renderThread.procedure), 0x82305518u);
  EXPECT_EQ(uint32_t(App()->renderThread.threadId), 0xFFFFFFFFu);
  EXPECT_EQ(App()->renderThread.stop, 0);
  EXPECT_EQ(uint32_t(App()->word0C), 0u);
  EXPECT_EQ(uint32_t(App()->rendererObject), 0x8249C110u);

  // The command ring display initialisation makes: 12 MiB of physical memory.
  const uint32_t ring = Call<uint32_t>(&xdk::XPhysicalAlloc, 0xC00000u, 0xFFFFFFFFu, 32u, 0x20000404u);
  ASSERT_NE(ring, 0u);
  Store<uint32_t>(kGfxContext + 0x094, ring);
  rec_.calls.clear();
  Call(&vel_GfxContext_Shutdown, kRenderAppContext);
  EXPECT_EQ(Load<uint32_t>(kGfxContext + 0x094), 0u);
  // Given back: the physical heap holds another ring of that size.
  EXPECT_NE(Call<uint32_t>(&xdk::XPhysicalAlloc, 0xC00000u, 0xFFFFFFFFu, 32u, 0x20000404u), 0u);
  ASSERT_EQ(rec_.Names(), (std::vector<std::string>{"82156488"}));  // the builder's shutdown last
  EXPECT_EQ(Load<uint32_t>(kGfxContextPointer), 0u);
  EXPECT_EQ(Load<uint32_t>(kFrameHeapPointer), 0u);
  EXPECT_EQ(Load<uint32_t>(kRenderTargetMgrPointer), 0u);
  EXPECT_EQ(Load<uint32_t>(kStateCachePointer), 0u);
  EXPECT_EQ(Load<uint32_t>(kRenderCommandQueuePointer), 0u);
  for (uint32_t g = 0; g < 3; ++g) EXPECT_EQ(uint32_t(FH()->heads[g]), 0u);
  EXPECT_EQ(uint32_t(App()->renderThread.classTable), 0x82061100u);
  EXPECT_EQ(App()->renderThread.stop, 1);
  EXPECT_EQ(uint32_t(vel::mem::at<RenderTargetMgr>(kRenderTargetMgr)->table.buckets), 0u);
}

TEST_F(GfxLifecycle, FrameHeapGenerationWithoutMemoryStaysEmptyAndShutdownSkipsIt) {
  // Room for two 4 MiB buffers and the small records, not for a third.
  Start(11u << 20);
  // An exhausted heap answers 0 instead of stopping the program.
  Heap(General())->flags = uint32_t(Heap(General())->flags) & ~uint32_t(vel::memory::kHeapFatalWhenExhausted);
  Call(&vel_GfxContext_Create, kRenderAppContext);
  EXPECT_NE(uint32_t(FH()->heads[0]), 0u);
  EXPECT_NE(uint32_t(FH()->heads[1]), 0u);
  EXPECT_EQ(uint32_t(FH()->heads[2]), 0u);
  EXPECT_TRUE(logs_.Contains("frame heap: no memory"));
  // No display record, no ring block, no lock semaphores: each release skipped.
  Call(&vel_GfxContext_Shutdown, kRenderAppContext);
  EXPECT_EQ(uint32_t(FH()->heads[0]), 0u);
  EXPECT_EQ(uint32_t(FH()->heads[1]), 0u);
  // The buffers went back: a 4 MiB block can be had again.
  EXPECT_NE(MMAlloc(0x400000, 0x1000), 0u);
}

}  // namespace
}  // namespace tavel::test
