// Instancing primitives from packed descriptors: the packed and the single
// case, consumed bytes, bones and bone slots, the mesh block, and refusal of
// an object too large for the scratch block or of empty pools.
#include <cstring>

#include "base/thread_data.h"
#include "body_fixture.h"
#include "physics/collision/shape_records.h"
#include "physics/pair_collision/primitive.h"
#include "physics/primitives/instancing.h"
#include "physics/primitives/primitive_set.h"

namespace tavel::test {
namespace {

using vel::physics::PSColPrim;
namespace pi = vel::physics::instancing;

class InstancingTest : public BodyTest {
 protected:
  void SetUp() override {
    BodyTest::SetUp();
    MakeManager();
    SetK(0x82067AE8u - kConstantPool, 0.01f);  // smallest half extent, mesh margin
    auto* t = vel::base::Rec<MTStaticThreadData>(base(), vel::base::ThreadData(ctx(), base()));
    t->scratchBase = Alloc(65536);
    t->scratchCapacity = 65536;
    t->scratchUsed = 0;
    set_ = Alloc(64);
    cursor_ = descs_ = Alloc(16384);
  }
  // Appends a descriptor: type, bone, flags word +72, masks, optional mass
  // block and key, then the shape data.
  void Desc(uint32_t type, int32_t bone, std::vector<float> data, bool mass = false, uint32_t key = 0, bool withKey = false) {
    uint32_t d = cursor_;
    Store<uint32_t>(d, type);
    Store<uint32_t>(d + 4, uint32_t(bone));
    for (uint32_t i = 0; i < 16; ++i) Store<float>(d + 8 + 4 * i, i % 5 == 0 ? 1.0f : 0.0f);
    Store<float>(d + 8 + 48, 3.0f);  // translation x of the local matrix
    Store<uint32_t>(d + 72, 1);
    for (uint32_t i = 0; i < 5; ++i) Store<uint32_t>(d + 76 + 4 * i, 0x10u << i);
    Store<uint32_t>(d + 96, (mass ? 1u : 0u) | (withKey ? 8u : 0u));
    uint32_t at = d + 100;
    if (mass) {
      Store<float>(at, 2.5f);
      Store<float>(at + 4, 1.0f);
      at += 16;
    }
    if (withKey) {
      Store<uint32_t>(at, key);
      at += 4;
    }
    for (float f : data) {
      Store<float>(at, f);
      at += 4;
    }
    cursor_ = at;
  }
  uint32_t Instance(uint32_t n, uint32_t owner = 0, uint32_t slots = 0, uint16_t slotCount = 0, uint32_t out = 0) {
    return Call<uint32_t>(&vel_PSObject_InstanciatePrimitives, set_, n, descs_, slots, uint32_t(slotCount), owner, out, 0u);
  }
  PSObjectDesc* S() { return vel::base::Rec<PSObjectDesc>(base(), set_); }
  PSColPrim* P(uint32_t i) { return vel::base::Rec<PSColPrim>(base(), S()->primitives + 236 * i); }
  uint32_t Scratch() { return vel::base::Rec<MTStaticThreadData>(base(), vel::base::ThreadData(ctx(), base()))->scratchUsed; }
  uint32_t set_ = 0, descs_ = 0, cursor_ = 0;
};

// Types 0 and 2 packed: 2 x 236 + 84 + 176 bytes, 104 + 112 descriptor bytes.
TEST_F(InstancingTest, PackedSphereAndBox) {
  Desc(0, -1, {0.75f});
  Desc(2, -1, {1.0f, 0.001f, 2.0f}, true);
  EXPECT_EQ(Instance(2), 100u + 4 + 100 + 16 + 12);
  EXPECT_EQ(S()->packedSize, 2u * 236 + 84 + 176);
  EXPECT_EQ(S()->primitives, S()->packedBlock);
  EXPECT_EQ(S()->primitiveCount, 2u);
  EXPECT_EQ(S()->activeMask, 0x3u);
  EXPECT_EQ(P(0)->shape, S()->packedBlock + 2 * 236);
  EXPECT_EQ(P(1)->shape, S()->packedBlock + 2 * 236 + 84);
  EXPECT_EQ(P(1)->worldMatrixPtr, S()->primitives + 236 + 136);
  EXPECT_EQ(P(0)->bone, pi::kIdentityBone);
  EXPECT_EQ(P(0)->boneIndex, 255u);
  EXPECT_EQ(Load<float>(P(0)->shape + 72), 0.75f);
  auto* box = vel::base::Rec<PSBoxShape>(base(), P(1)->shape);
  EXPECT_EQ(float(box->halfExtents[1]), 0.01f);  // clamped up to the smallest extent
  EXPECT_EQ(float(box->baseHalfExtents[2]), 2.0f);
  EXPECT_EQ(std::bit_cast<float>(uint32_t(P(1)->massWeight)), 2.5f);
  EXPECT_EQ(float(P(1)->assignedMass), 2.5f);
  EXPECT_EQ(float(P(1)->rotatedCentre[0]), 1.0f);
  EXPECT_EQ(float(P(0)->localMatrix[3][0]), 3.0f);
  EXPECT_EQ(P(0)->collisionFlagsObj, 0x10u);
  EXPECT_EQ(P(0)->disableCollisionFlags, 0x100u);
  EXPECT_EQ(P(0)->noCRFlagsObj, 0x40u);
  EXPECT_EQ(Scratch(), 0u);
}

// 80 boxes need 80 x (236 + 176) bytes, more than the 32 KB block: the set
// stays empty, nothing is written past the block, the bytes are consumed.
TEST_F(InstancingTest, PackedObjectBeyondTheScratchBlockIsRefused) {
  for (int i = 0; i < 80; ++i) Desc(2, -1, {1, 1, 1});
  uint32_t canary = vel::base::Rec<MTStaticThreadData>(base(), vel::base::ThreadData(ctx(), base()))->scratchBase + 32768 + 64;
  Store<uint32_t>(canary, 0xC0FFEEu);
  logs_.Clear();
  EXPECT_EQ(Instance(80), 80u * 112);
  EXPECT_EQ(S()->primitiveCount, 0u);
  EXPECT_EQ(S()->primitives, 0u);
  EXPECT_EQ(S()->packedBlock, 0u);
  EXPECT_EQ(Load<uint32_t>(canary), 0xC0FFEEu);
  EXPECT_EQ(logs_.Count("instancing block"), 1u);
}

// Bones from the owner's skeleton; slot outputs only for the entries the
// bone-slot table has.
TEST_F(InstancingTest, BonesAndBoneSlots) {
  uint32_t owner = Alloc(400), skeleton = Alloc(64), bones = Alloc(144 * 8);
  Store<uint32_t>(owner + 340, skeleton);
  Store<uint32_t>(skeleton + 40, bones);
  Desc(4, 3, {});
  Desc(4, -1, {});
  Desc(4, 5, {});
  uint32_t slots = Alloc(16), out = Alloc(64);
  Store<uint32_t>(slots + 4, 7);
  Store<uint32_t>(slots + 12, 2);
  for (uint32_t i = 0; i < 16; ++i) Store<uint32_t>(out + 4 * i, 0xEEu);
  EXPECT_EQ(Instance(3, owner, slots, 2, out), 300u);
  EXPECT_EQ(P(0)->bone, bones + 144 * 3);
  EXPECT_EQ(P(0)->boneIndex, 3u);
  EXPECT_EQ(P(1)->bone, pi::kIdentityBone);
  EXPECT_EQ(P(0)->shape, 0u);  // type 4 has no shape
  EXPECT_EQ(Load<uint32_t>(out + 4 * 7), 3u);
  EXPECT_EQ(Load<uint32_t>(out + 4 * 2), 255u);
  for (uint32_t i = 0; i < 16; ++i) {
    if (i != 7 && i != 2) {
      EXPECT_EQ(Load<uint32_t>(out + 4 * i), 0xEEu) << i;  // no third slot written
    }
  }
  EXPECT_EQ(S()->boneSlots, slots);
  EXPECT_EQ(S()->boneSlotCount, 2u);
}

// Single primitive from the pools: a refusing primitive pool leaves the set
// empty; a refusing shape pool leaves the shape 0; the bytes are consumed.
TEST_F(InstancingTest, RefusingPools) {
  uint32_t prim = Alloc(240);
  Double(pi::kPrimitiveTake, &RecordRoutine<pi::kPrimitiveTake>);
  recorder_.effects[pi::kPrimitiveTake] = [prim](PPCContext& c, uint8_t*) { c.r3.u64 = prim; };
  Double(pi::kShapeCreate[2], &RecordRoutine<pi::kShapeCreate[2]>);
  recorder_.effects[pi::kShapeCreate[2]] = [](PPCContext& c, uint8_t*) { c.r3.u64 = 0; };
  Desc(2, -1, {1, 1, 1});
  EXPECT_EQ(Instance(1), 112u);
  EXPECT_EQ(S()->primitives, prim);
  EXPECT_EQ(S()->primitiveCount, 1u);
  EXPECT_EQ(P(0)->shape, 0u);
  recorder_.effects[pi::kPrimitiveTake] = [](PPCContext& c, uint8_t*) { c.r3.u64 = 0; };
  EXPECT_EQ(Instance(1), 112u);
  EXPECT_EQ(S()->primitiveCount, 0u);
  EXPECT_EQ(S()->primitives, 0u);
}

// The mesh block is used in place: its five array slots and the shape's words.
TEST_F(InstancingTest, MeshBlockAddresses) {
  uint32_t prim = Alloc(240), shape = Alloc(168);
  Double(pi::kPrimitiveTake, &RecordRoutine<pi::kPrimitiveTake>);
  recorder_.effects[pi::kPrimitiveTake] = [prim](PPCContext& c, uint8_t*) { c.r3.u64 = prim; };
  Double(pi::kShapeCreate[3], &RecordRoutine<pi::kShapeCreate[3]>);
  recorder_.effects[pi::kShapeCreate[3]] = [shape](PPCContext& c, uint8_t*) { c.r3.u64 = shape; };
  Desc(3, -1, {});
  uint32_t block = cursor_;
  Store<uint16_t>(block, 2);
  Store<uint16_t>(block + 2, 1);
  Store<uint16_t>(block + 4, 3);
  Store<uint16_t>(block + 6, 4);
  Store<float>(block + 32, 3.0f);
  Store<float>(block + 40, 4.0f);
  const uint32_t arrays = 24 * 2 + 20 * 1 + 20 * 3 + 6 * 4;
  EXPECT_EQ(Instance(1), 100 + 72 + arrays);
  const uint32_t a = block + 72;
  EXPECT_EQ(Load<uint32_t>(block + 52), a);
  EXPECT_EQ(Load<uint32_t>(block + 56), a + 24);
  EXPECT_EQ(Load<uint32_t>(block + 60), a + 48);
  EXPECT_EQ(Load<uint32_t>(block + 64), a + 68);
  EXPECT_EQ(Load<uint32_t>(block + 68), a + 128);
  EXPECT_EQ(Load<uint32_t>(shape + 80), block);
  EXPECT_EQ(Load<uint32_t>(shape + 164), arrays);
  EXPECT_EQ(Load<float>(shape + 72), 5.0f);
  EXPECT_EQ(Load<uint32_t>(shape + 4), 3u);
}

// Copy to a new object: an owned bone-slot table is duplicated, a borrowed
// one shared; packed primitives land in a new block with their shapes
// rebased and their bones taken from the destination owner's skeleton.
TEST_F(InstancingTest, CopyDuplicatesOrSharesTheBoneTable) {
  auto owner = [&]() {
    uint32_t g = Alloc(400), skeleton = Alloc(64), bones = Alloc(144 * 4);
    Store<uint32_t>(g + 280, 258);
    Store<uint32_t>(g + 340, skeleton);
    Store<uint32_t>(skeleton + 40, bones);
    return g;
  };
  uint32_t from = owner(), to = owner();
  Desc(0, 1, {0.5f});
  Desc(2, -1, {1, 1, 1});
  uint32_t slots = Alloc(16);
  Instance(2, from, slots, 2, 0);
  for (uint32_t owned : {1u, 0u}) {
    S()->descFlags = owned;
    uint32_t copy = Alloc(64);
    Call(&vel_PSObjectDesc_CopyFrom, set_, copy, from, to);
    auto* c = vel::base::Rec<PSObjectDesc>(base(), copy);
    if (owned) {
      EXPECT_NE(c->boneSlots, slots);
      EXPECT_NE(c->boneSlots, 0u);
    } else {
      EXPECT_EQ(c->boneSlots, slots);
    }
    EXPECT_EQ(c->descFlags, owned);
    EXPECT_EQ(c->primitiveCount, 2u);
    EXPECT_NE(c->primitives, S()->primitives);
    EXPECT_EQ(c->packedSize, S()->packedSize);
    auto* p0 = vel::base::Rec<PSColPrim>(base(), c->primitives);
    auto* p1 = vel::base::Rec<PSColPrim>(base(), c->primitives + 236);
    EXPECT_EQ(p0->shape, c->primitives + 2 * 236);
    EXPECT_EQ(p1->shape, c->primitives + 2 * 236 + 84);
    EXPECT_EQ(p0->bone, Load<uint32_t>(Load<uint32_t>(to + 340) + 40) + 144);
    EXPECT_EQ(p1->bone, pi::kIdentityBone);
    EXPECT_EQ(p1->worldMatrixPtr, c->primitives + 236 + 136);
    EXPECT_EQ(c->activeMask, S()->activeMask);
  }
}

}  // namespace
}  // namespace tavel::test
