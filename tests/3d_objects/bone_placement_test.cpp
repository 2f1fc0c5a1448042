// Placing a bone by hand in its parent's space and from world space: the
// re-orthonormalised frame with the old scale, the refusals, degenerate axes,
// the parent's inverse for a root bone and for a child bone, and the
// skeleton and world refreshes as recorded calls.
#include <cmath>

#include "logic/game_object.h"
#include "obj3d_fixture.h"

namespace tavel::test {
namespace {

constexpr uint32_t kSetBoneMatrixTag = 0x5E7B0001u;
constexpr uint32_t kWorldMatrix = vel::logic::gobj::kUpdateWorldMatrixAddr;

class Obj3dBones : public Obj3dTest {
 protected:
  void SetUp() override {
    Obj3dTest::SetUp();
    DoubleName("vel_ANSkeleton_SetBoneMatrix", &RecordRoutine<kSetBoneMatrixTag>);
    Double(kWorldMatrix, &RecordRoutine<kWorldMatrix>);
    object_ = Alloc(832);
    data_ = Alloc(288);
    Call(&vel_3dObjInstanceData_Init, data_);
    skeleton_ = Alloc(96);
    Store<uint32_t>(skeleton_ + 80, 3);
    bones_ = Alloc(3 * 144);
    for (uint32_t i = 0; i < 3; ++i) Call(&vel_3dObjBone_Init, bones_ + 144 * i);
    auto* d = R<Obj3dInstanceData>(data_);
    d->skeleton = skeleton_;
    d->bones = bones_;
    d->animTree = 0x7100u;
    auto* o = R<Obj3d>(object_);
    o->ownInstanceData = data_;
    o->instanceData = data_;
    SetMatrix(object_ + 32, Diag(1));
    // Bone 0 is a root (parent: the object's matrix block), bone 1 hangs
    // from bone 0, which hangs from the object.
    Bone(0)->parentLink = object_ + 32;
    Bone(0)->ownerLink = object_ + 32;
    Bone(1)->parentLink = bones_;
    Bone(1)->ownerLink = object_ + 32;
  }
  Obj3dBone* Bone(uint32_t i) { return R<Obj3dBone>(bones_ + 144 * i); }
  void ExpectLocal(uint32_t i, const M4& want) {
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) EXPECT_EQ(float(Bone(i)->local[r][c]), want.m[r][c]) << r << "," << c;
  }
  uint32_t Vec(float x, float y, float z) {
    const uint32_t v = Alloc(16);
    Store<float>(v, x), Store<float>(v + 4, y), Store<float>(v + 8, z);
    return v;
  }
  void ExpectRefreshed(uint32_t index) {
    ASSERT_EQ(recorder_.Names(), (std::vector<std::string>{"5E7B0001", "820EFE88"}));
    const auto& s = recorder_.calls[0];
    EXPECT_EQ(s.r[0], 0x7100u);
    EXPECT_EQ(s.r[1], object_);
    EXPECT_EQ(s.r[2], index);
    EXPECT_EQ(s.r[3], 1u);
    EXPECT_EQ(recorder_.calls[1].r[0], object_);
    EXPECT_EQ(R<Obj3d>(object_)->flags & 1u, 1u);
  }
  uint32_t object_ = 0, data_ = 0, skeleton_ = 0, bones_ = 0;
};

TEST_F(Obj3dBones, LocalPlacementRebuildsTheFrameAndKeepsTheScale) {
  struct Case {
    const char* name;
    M4 start;
    bool y, z, p;
    float yv[3], zv[3], pv[3];
    M4 want;
  } cases[] = {
      // Y (0,1,0), Z (0,0,1) on identity: row 0 becomes (1,0,0).
      {"axes on identity", Diag(1), true, true, false, {0, 1, 0}, {0, 0, 1}, {}, Diag(1)},
      // Only a position: an orthonormal frame keeps its axes.
      {"position only", {{{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}, {5, 5, 5, 1}}}, false, false, true, {}, {},
       {1, 2, 3}, {{{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}, {1, 2, 3, 1}}}},
      // Scale 2 with unit axes turned about X: the axes come out of length 2.
      {"scale kept", Diag(2, 7, 8, 9), true, true, false, {0, 0, 1}, {0, -1, 0}, {},
       {{{2, 0, 0, 0}, {0, 0, 2, 0}, {0, -2, 0, 0}, {7, 8, 9, 1}}}},
      // Z not orthogonal to Y (and Y not of unit length): Z loses its Y part.
      {"z made orthogonal", Diag(1), true, true, false, {0, 4, 0}, {0, 3, 2}, {}, Diag(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder_.calls.clear();
    R<Obj3d>(object_)->flags = 0u;
    SetMatrix(bones_ + 144 * 2 + 64, c.start);
    Store<float>(bones_ + 144 * 2 + 64 + 12, 0.25f);  // the fourth column is not touched
    Call(&vel_3dObj_BoneSetLocalPos, object_, 2u, c.y ? Vec(c.yv[0], c.yv[1], c.yv[2]) : 0u,
         c.z ? Vec(c.zv[0], c.zv[1], c.zv[2]) : 0u, c.p ? Vec(c.pv[0], c.pv[1], c.pv[2]) : 0u);
    M4 want = c.want;
    want.m[0][3] = 0.25f;
    ExpectLocal(2, want);
    ExpectRefreshed(2);
  }
}

TEST_F(Obj3dBones, RefusalsLeaveTheObjectUnchanged) {
  const uint32_t y = Vec(0, 0, 1);
  // No bone storage.
  R<Obj3d>(object_)->flags = vel::objects3d::kNoBoneStorage;
  Call(&vel_3dObj_BoneSetLocalPos, object_, 0u, y, 0u, 0u);
  // Index at the bone count, then one above.
  R<Obj3d>(object_)->flags = 0u;
  Call(&vel_3dObj_BoneSetLocalPos, object_, 3u, y, 0u, 0u);
  Call(&vel_3dObj_BoneSetWorldPos, object_, 4u, y, 0u, 0u);
  // World form on a bone without a parent link.
  Bone(2)->parentLink = 0u;
  Call(&vel_3dObj_BoneSetWorldPos, object_, 2u, y, 0u, 0u);
  EXPECT_TRUE(recorder_.calls.empty());
  EXPECT_EQ(R<Obj3d>(object_)->flags, 0u);
  ExpectLocal(2, Diag(1));
}

// A zero Y axis, or a Z axis parallel to Y, would divide by zero: the bone
// stays as it was and one line says so.
TEST_F(Obj3dBones, DegenerateAxesLeaveTheBone) {
  SetMatrix(bones_ + 64, Diag(2, 1, 2, 3));
  Call(&vel_3dObj_BoneSetLocalPos, object_, 0u, Vec(0, 0, 0), 0u, Vec(9, 9, 9));
  Call(&vel_3dObj_BoneSetLocalPos, object_, 0u, Vec(0, 3, 0), Vec(0, -2, 0), 0u);
  ExpectLocal(0, Diag(2, 1, 2, 3));
  EXPECT_TRUE(recorder_.calls.empty());
  EXPECT_EQ(R<Obj3d>(object_)->flags, 0u);
  EXPECT_EQ(logs_.Count("zero or parallel axes"), 1u);
  Call(&vel_3dObj_BoneSetLocalPos, object_, 0u, Vec(0, 1, 0), 0u, 0u);  // sound again
  EXPECT_EQ(recorder_.calls.size(), 2u);
}

// A root bone: the parent is the object's matrix block (owner word 0), so
// world values are carried in by the inverse of the object's world matrix:
// X (0,2,0), Y (-2,0,0), Z (0,0,2), T (2,4,6).
TEST_F(Obj3dBones, WorldPlacementOfARootBoneThroughTheObjectsInverse) {
  SetMatrix(object_ + 32, {{{0, 2, 0, 0}, {-2, 0, 0, 0}, {0, 0, 2, 0}, {2, 4, 6, 1}}});
  SetMatrix(bones_ + 64, Diag(3, 1, 1, 1));
  Call(&vel_3dObj_BoneSetWorldPos, object_, 0u, Vec(-1, 0, 0), Vec(0, 0, 3), Vec(2, 4, 8));
  // Y: (0, 0.5, 0) -> unit, Z: (0, 0, 0.75) -> unit, X = Y x Z; scale 3;
  // the point (0, 0, 2) from the translation over |Z|^2 = 4.
  ExpectLocal(0, Diag(3, 0, 0, 1));
  ExpectRefreshed(0);
}

// A child bone: P = the parent bone's model matrix x the object's world.
TEST_F(Obj3dBones, WorldPlacementOfAChildBoneThroughItsParentAndOwner) {
  SetMatrix(object_ + 32, Diag(1, 0, 10, 0));
  SetMatrix(bones_, {{{0, 0, 1, 0}, {0, 1, 0, 0}, {-1, 0, 0, 0}, {1, 0, 0, 1}}});  // about Y, then +X
  Call(&vel_3dObj_BoneSetWorldPos, object_, 1u, 0u, 0u, Vec(1, 10, 5));
  // The world point less P's translation (1, 10, 0) is (0, 0, 5); row 0 of P
  // is world Z, so the bone sits at x = 5.
  ExpectLocal(1, Diag(1, 5, 0, 0));
  ExpectRefreshed(1);
}

}  // namespace
}  // namespace tavel::test
