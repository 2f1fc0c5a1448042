// Motion trails: slots taken and exhausted, shared and own copies (at most
// 39 descriptions), and the follow-animation switch.
#include <cstring>

#include "obj3d_fixture.h"

namespace tavel::test {
namespace {

constexpr uint32_t kTable = 0x824D7804u, kHighWater = 0x824DF804u;
constexpr uint32_t kCreateTag = 0x5E7B0050u, kShareTag = 0x5E7B0051u;

class Obj3dTrails : public Obj3dTest {
 protected:
  void SetUp() override {
    Obj3dTest::SetUp();
    DoubleName("vel_GRMotionTrailMgrBC_CreateTrails", &RecordRoutine<kCreateTag>);
    DoubleName("vel_GRMotionTrailMgrBC_ShareTrails", &RecordRoutine<kShareTag>);
    std::memset(R<uint8_t>(kTable), 0, 16 * 2048 + 4);
    // The create double keeps the descriptions it was handed.
    recorder_.effects[kCreateTag] = [this](PPCContext& c, uint8_t* b) {
      const uint8_t* from = kiln::memory::Translate(b, c.r6.u32);
      created_.assign(from, from + 84 * 39);
    };
  }
  // A source with `n` trails in slot `slot`; trail i's description word 4 = i.
  uint32_t Source(uint32_t slot, uint32_t n) {
    const uint32_t o = NewObject(), trails = Alloc(432 * n);
    std::memset(R<uint8_t>(trails), 0, 432 * n);
    for (uint32_t i = 0; i < n; ++i) Store<uint32_t>(trails + 432 * i + 204, 100 + i);
    Store<uint32_t>(kTable + 16 * slot, trails);
    Store<uint32_t>(kTable + 16 * slot + 4, n);
    Store<uint32_t>(kTable + 16 * slot + 12, o);
    R<Obj3d>(o)->motionTrailSlot = int32_t(slot);
    return o;
  }
  std::vector<uint8_t> created_;
};

TEST_F(Obj3dTrails, RegisterTakesTheFirstFreeSlot) {
  Store<uint32_t>(kTable + 12, 0x1111);  // slot 0 taken
  Store<uint32_t>(kHighWater, 5);
  const uint32_t o = NewObject(), d = Alloc(84 * 39);
  Call(&vel_3dObj_RegisterMotionTrails, o, 1u, d, 0u);
  EXPECT_EQ(int32_t(R<Obj3d>(o)->motionTrailSlot), 1);
  EXPECT_EQ(Load<uint32_t>(kTable + 16 + 12), o);
  EXPECT_EQ(Load<uint32_t>(kHighWater), 5u);  // not lowered
  ASSERT_EQ(recorder_.To(kCreateTag).size(), 1u);
  const auto& c = recorder_.calls[0];
  EXPECT_EQ(c.r[0], 0x824D77F0u);
  EXPECT_EQ(c.r[1], 1u);
  EXPECT_EQ(c.r[2], 1u);
  EXPECT_EQ(c.r[3], d);
  // Every slot taken: no trails.
  for (uint32_t k = 0; k < 2048; ++k) Store<uint32_t>(kTable + 16 * k + 12, 0x2222);
  recorder_.calls.clear();
  const uint32_t p = NewObject();
  Call(&vel_3dObj_RegisterMotionTrails, p, 1u, d, 0u);
  EXPECT_EQ(int32_t(R<Obj3d>(p)->motionTrailSlot), -1);
  EXPECT_TRUE(recorder_.calls.empty());
}

TEST_F(Obj3dTrails, SharedAndOwnCopies) {
  const uint32_t source = Source(7, 2);
  // Shared: the target's new slot shares the source's.
  const uint32_t shared = NewObject();
  Call(&vel_3dObj_CopyMotionTrails, source, shared, 1u);
  ASSERT_EQ(recorder_.Names(), (std::vector<std::string>{"5E7B0051"}));
  EXPECT_EQ(recorder_.calls[0].r[1], 0u);
  EXPECT_EQ(recorder_.calls[0].r[2], 7u);
  EXPECT_EQ(Load<uint32_t>(kHighWater), 1u);
  // Own: two trails made from the source's descriptions, the rest defaults.
  recorder_.calls.clear();
  const uint32_t own = NewObject();
  Call(&vel_3dObj_CopyMotionTrails, source, own, 0u);
  ASSERT_EQ(recorder_.Names(), (std::vector<std::string>{"5E7B0050"}));
  EXPECT_EQ(recorder_.calls[0].r[1], 1u);
  EXPECT_EQ(recorder_.calls[0].r[2], 2u);
  auto word = [this](uint32_t d, uint32_t off) {
    uint32_t v;
    std::memcpy(&v, &created_[84 * d + off], 4);
    return __builtin_bswap32(v);
  };
  EXPECT_EQ(word(0, 4), 100u);
  EXPECT_EQ(word(1, 4), 101u);
  EXPECT_EQ(word(2, 4), 0xFFFFFFFFu);
  EXPECT_EQ(word(2, 8), 0xFFFFFFFFu);
  EXPECT_EQ(word(2, 0), 0u);
  EXPECT_EQ(word(38, 80), 0u);
  // A shared instance registering its own copy shares its source's slot.
  recorder_.calls.clear();
  const uint32_t instance = NewObject();
  R<Obj3d>(instance)->flags = vel::objects3d::kSharedInstance;
  R<Obj3d>(instance)->sourceObject = source;
  Call(&vel_3dObj_RegisterMotionTrails, instance, 0u, 0u, 0u);
  ASSERT_EQ(recorder_.Names(), (std::vector<std::string>{"5E7B0051"}));
  EXPECT_EQ(recorder_.calls[0].r[2], 7u);
  // No target, or a source without a slot: nothing.
  recorder_.calls.clear();
  Call(&vel_3dObj_CopyMotionTrails, source, 0u, 0u);
  const uint32_t without = NewObject();
  R<Obj3d>(without)->motionTrailSlot = -1;
  Call(&vel_3dObj_CopyMotionTrails, without, own, 0u);
  EXPECT_TRUE(recorder_.calls.empty());
}

// A source with 45 trails: 39 descriptions copied and 39 trails made.
TEST_F(Obj3dTrails, CopyOfMoreThan39TrailsMakes39) {
  const uint32_t source = Source(3, 45);
  Call(&vel_3dObj_CopyMotionTrails, source, NewObject(), 0u);
  ASSERT_EQ(recorder_.To(kCreateTag).size(), 1u);
  EXPECT_EQ(recorder_.calls[0].r[2], 39u);
}

TEST_F(Obj3dTrails, FollowAnimationForOneOrEveryTrail) {
  const uint32_t o = Source(4, 3);
  const uint32_t trails = Load<uint32_t>(kTable + 16 * 4);
  for (uint32_t i = 0; i < 3; ++i) Store<uint32_t>(trails + 432 * i + 200, 0x3);
  auto flags = [&] {
    std::vector<uint32_t> f;
    for (uint32_t i = 0; i < 3; ++i) f.push_back(Load<uint32_t>(trails + 432 * i + 200));
    return f;
  };
  Call(&vel_3dObj_MotionTrailSetFollowAnimation, o, 0u, -1);
  EXPECT_EQ(flags(), (std::vector<uint32_t>{1, 1, 1}));
  Call(&vel_3dObj_MotionTrailSetFollowAnimation, o, 1u, 1);
  EXPECT_EQ(flags(), (std::vector<uint32_t>{1, 3, 1}));
  Call(&vel_3dObj_MotionTrailSetFollowAnimation, o, 1u, 3);  // index = count: nothing
  Call(&vel_3dObj_MotionTrailSetFollowAnimation, o, 1u, -2);
  EXPECT_EQ(flags(), (std::vector<uint32_t>{1, 3, 1}));
  R<Obj3d>(o)->motionTrailSlot = -1;
  Call(&vel_3dObj_MotionTrailSetFollowAnimation, o, 1u, -1);
  EXPECT_EQ(flags(), (std::vector<uint32_t>{1, 3, 1}));
}

}  // namespace
}  // namespace tavel::test
