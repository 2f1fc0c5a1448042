// Bounding spheres (caster, shadow with partners, the script API's, the
// world sphere), the shadow box, hierarchy flags, fade records, the
// auxiliary buffers and the clippable part's delete entry.
#include <cmath>
#include <vector>

#include "memory/memory_manager.h"
#include "obj3d_fixture.h"

namespace tavel::test {
namespace {

constexpr uint32_t kFastSqrtTag = 0x5E7B0002u;

struct Sph {
  float x, y, z, r;
};

class Obj3dBounds : public Obj3dTest {
 protected:
  // An object whose clip slot holds `s`.
  uint32_t WithSphere(Sph s, uint32_t flags = 0x81u, uint32_t shadow_flags = 0x1u) {
    const uint32_t o = NewObject(), slot = Alloc(48);
    R<Obj3d>(o)->clipSlot = slot;
    R<Obj3d>(o)->go.flags = flags;
    Store<float>(slot + 20, s.x), Store<float>(slot + 24, s.y), Store<float>(slot + 28, s.z);
    Store<float>(slot + 32, s.r);
    Store<uint32_t>(R<Obj3d>(o)->instanceData + 176, shadow_flags);
    return o;
  }
  Sph Out(PPCFunc* fn, uint32_t object) {
    const uint32_t out = Alloc(16);
    Call(fn, object, out);
    return {Load<float>(out), Load<float>(out + 4), Load<float>(out + 8), Load<float>(out + 12)};
  }
  static void ExpectSphere(const Sph& got, const Sph& want) {
    EXPECT_EQ(got.x, want.x);
    EXPECT_EQ(got.y, want.y);
    EXPECT_EQ(got.z, want.z);
    EXPECT_EQ(got.r, want.r);
  }
};

// Running sphere (0,0,0,1) and one child each; the centre distance d and the
// excess e = Rc + d - R pick the branch (e at 0, d at 0.5 on both sides).
TEST_F(Obj3dBounds, CasterSphereMergesEachShadowCastingChild) {
  struct Case {
    const char* name;
    Sph child;
    uint32_t type, flags, shadow;
    Sph want;
  } cases[] = {
      {"grows towards the child", {3, 4, 0, 1}, 258, 0x81, 0x1, {1.5f, 2, 0, 3.5f}},
      {"inside: unchanged", {0.25f, 0, 0, 0.5f}, 258, 0x81, 0x1, {0, 0, 0, 1}},
      {"touching inside, e = 0", {1, 0, 0, 0}, 258, 0x81, 0x1000, {0, 0, 0, 1}},
      {"d = 0.5: general rule", {0.5f, 0, 0, 2}, 258, 0x81, 0x1, {0.75f, 0, 0, 1.75f}},
      {"d = 0.25: the child's centre", {0.25f, 0, 0, 2}, 258, 0x81, 0x1, {0.25f, 0, 0, 2.25f}},
      {"not shown", {3, 4, 0, 1}, 258, 0x01, 0x1, {0, 0, 0, 1}},
      {"not a 3D object", {3, 4, 0, 1}, 260, 0x81, 0x1, {0, 0, 0, 1}},
      {"casts no shadow", {3, 4, 0, 1}, 258, 0x81, 0x2, {0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t parent = WithSphere({0, 0, 0, 1});
    const uint32_t child = WithSphere(c.child, c.flags, c.shadow);
    R<Obj3d>(child)->go.type = c.type;
    Link(parent, child);
    ExpectSphere(Out(&vel_3dObj_ComputeCasterSphere, parent), c.want);
  }
}

// Descendants count through a casting child; without a clip slot the start
// is the unit sphere at the origin.
TEST_F(Obj3dBounds, CasterSphereRecursesAndStartsFromTheUnitSphere) {
  const uint32_t root = NewObject();
  R<Obj3d>(root)->go.flags = 0x81u;
  const uint32_t child = WithSphere({0, 0, 0, 1});
  const uint32_t grandchild = WithSphere({3, 4, 0, 1});
  Link(root, child);
  Link(child, grandchild);
  ExpectSphere(Out(&vel_3dObj_ComputeCasterSphere, root), {1.5f, 2, 0, 3.5f});
}

TEST_F(Obj3dBounds, ShadowSphereMergesPartnersAndStopsAtACycle) {
  struct Case {
    const char* name;
    Sph partner;
    Sph want;
  } cases[] = {
      {"enclosing merge", {4, 0, 0, 1}, {2, 0, 0, 3}},
      {"partner holds the object", {0, 0, 1, 5}, {0, 0, 1, 5}},
      {"partner inside", {0.25f, 0, 0, 0.5f}, {0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t a = WithSphere({0, 0, 0, 1}), b = WithSphere(c.partner);
    R<Obj3d>(a)->boundsPartner = b;
    ExpectSphere(Out(&vel_3dObj_ComputeShadowSphere, a), c.want);
  }
  // A and B partners of each other: the merge of both, once.
  const uint32_t a = WithSphere({0, 0, 0, 1}), b = WithSphere({4, 0, 0, 1});
  R<Obj3d>(a)->boundsPartner = b;
  R<Obj3d>(b)->boundsPartner = a;
  ExpectSphere(Out(&vel_3dObj_ComputeShadowSphere, a), {2, 0, 0, 3});
  ExpectSphere(Out(&vel_3dObj_ComputeShadowSphere, b), {2, 0, 0, 3});
  EXPECT_EQ(logs_.Count("form a cycle"), 1u);
  // A chain A -> B -> C: partners of partners count.
  const uint32_t x = WithSphere({0, 0, 0, 1}), y = WithSphere({0, 0, 0, 1}), z = WithSphere({4, 0, 0, 1});
  R<Obj3d>(x)->boundsPartner = y;
  R<Obj3d>(y)->boundsPartner = z;
  ExpectSphere(Out(&vel_3dObj_ComputeShadowSphere, x), {2, 0, 0, 3});
}

TEST_F(Obj3dBounds, ScriptSphereFromTheClipRecordTheWorldSphereOrTheModel) {
  const uint32_t centre = Alloc(16), radius = Alloc(16);
  // Clip record with a radius: taken as it is.
  const uint32_t a = WithSphere({1, 2, 3, 4});
  Call(&vel_3dObj_GetBoundingSphere, a, centre, radius);
  EXPECT_EQ(Load<float>(centre + 8), 3.0f);
  EXPECT_EQ(Load<float>(radius), 4.0f);
  // Radius 0.0: the world sphere (no tree, no model: the unit sphere moved),
  // and the clip record is not written.
  const uint32_t b = WithSphere({1, 2, 3, 0});
  SetMatrix(b + 32, Diag(2, 5, 6, 7));
  Call(&vel_3dObj_GetBoundingSphere, b, centre, radius);
  EXPECT_EQ(Load<float>(centre), 5.0f);
  EXPECT_EQ(Load<float>(centre + 4), 6.0f);
  EXPECT_EQ(Load<float>(radius), 1.0f);
  EXPECT_EQ(Load<float>(R<Obj3d>(b)->clipSlot + 32), 0.0f);
  // No clip slot: the model's sphere moved by the world matrix, not scaled.
  const uint32_t c = NewObject(), model = Alloc(112);
  R<Obj3dInstanceData>(R<Obj3d>(c)->instanceData)->model = model;
  Store<float>(model + 92, 1), Store<float>(model + 96, 0), Store<float>(model + 100, 0);
  Store<float>(model + 104, 2.5f);
  SetMatrix(c + 32, Diag(3, 0, 0, 1));
  Call(&vel_3dObj_GetBoundingSphere, c, centre, radius);
  EXPECT_EQ(Load<float>(centre), 3.0f);
  EXPECT_EQ(Load<float>(centre + 8), 1.0f);
  EXPECT_EQ(Load<float>(radius), 2.5f);
  // Both pointers 0: nothing written anywhere.
  Store<uint32_t>(centre, 0xDEAD), Store<uint32_t>(radius, 0xBEEF);
  Call(&vel_3dObj_GetBoundingSphere, c, 0u, 0u);
  EXPECT_EQ(Load<uint32_t>(centre), 0xDEADu);
  EXPECT_EQ(Load<uint32_t>(radius), 0xBEEFu);
}

// With a tree the radius scales by the longest world axis (square root of
// the largest squared row length, through the fast square root).
TEST_F(Obj3dBounds, WorldSphereWithATreeScalesByTheLongestAxis) {
  DoubleName("vel_BUMath_FastSqrt", +[](PPCContext& c, uint8_t* b) {
    Record(c, b, kFastSqrtTag, false);
    c.f1 = 3.0;
  });
  const uint32_t o = NewObject(), tree = Alloc(100);
  R<Obj3dInstanceData>(R<Obj3d>(o)->instanceData)->animTree = tree;
  Store<float>(tree + 32, 1), Store<float>(tree + 36, 1), Store<float>(tree + 40, 1), Store<float>(tree + 44, 0.5f);
  M4 w = Diag(1, 10, 0, 0);
  w.m[0][0] = 2, w.m[1][1] = 3;  // scale (2, 3, 1)
  SetMatrix(o + 32, w);
  const Sph s = Out(&vel_3dObj_GetWorldBoundingSphere, o);
  ExpectSphere(s, {12, 3, 1, 1.5f});
  ASSERT_EQ(recorder_.To(kFastSqrtTag).size(), 1u);
  EXPECT_EQ(recorder_.calls[0].f[0], 9.0);
}

TEST_F(Obj3dBounds, ShadowBoxAlongTheShadowDirection) {
  const uint32_t o = WithSphere({1, 2, 3, 2});
  auto* obj = R<Obj3d>(o);
  obj->self = o;
  obj->shadowDirX = 1.0f, obj->shadowDirY = -1.0f, obj->shadowDirZ = 0.5f;
  auto* shadow = R<Obj3dShadowParams>(obj->instanceData + 176);
  shadow->radius = 0.75f;
  struct Case {
    float length;
    uint32_t flags;
    float want[6];
  } cases[] = {
      {0.0f, 0x0, {1, 2, 3, 0.75f, 0.75f, 0.75f}},
      {4.0f, 0x0, {3, 0, 4, 2.75f, 2.75f, 1.75f}},
      {4.0f, 0x40, {3, 0, 4, 4, 4, 3}},
  };
  const uint32_t out = Alloc(32);
  for (const Case& c : cases) {
    shadow->length = c.length;
    shadow->flags = c.flags;
    Call(&vel_3dObj_ComputeShadowBox, o + 364, out);
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(Load<float>(out + 4 * i), c.want[i]) << c.length << " " << i;
  }
}

// Flags go down through 3D-object children only: a light child and the 3D
// object below it keep theirs.
TEST_F(Obj3dBounds, HierarchyFlagsSkipOtherTypesAndTheirChildren) {
  const uint32_t root = NewObject(), child = NewObject(), light = NewObject(), below = NewObject();
  const uint32_t deep = NewObject();
  R<Obj3d>(light)->go.type = 260u;
  Link(root, light);
  Link(root, child);
  Link(light, below);
  Link(child, deep);
  for (uint32_t o : {root, child, light, below, deep}) R<Obj3d>(o)->flags = 0x100u;
  Call(&vel_3dObj_SetFlagsRecursive, root, 0x11u);
  for (uint32_t o : {root, child, deep}) EXPECT_EQ(R<Obj3d>(o)->flags, 0x111u);
  for (uint32_t o : {light, below}) EXPECT_EQ(R<Obj3d>(o)->flags, 0x100u);
  Call(&vel_3dObj_ClearFlagsRecursive, root, 0x101u);
  for (uint32_t o : {root, child, deep}) EXPECT_EQ(R<Obj3d>(o)->flags, 0x10u);
  for (uint32_t o : {light, below}) EXPECT_EQ(R<Obj3d>(o)->flags, 0x100u);
}

// Step = clock / unit x K+56 = 0.125 / 0.5 x 2.0 = 0.5.
TEST_F(Obj3dBounds, FadeRecordsStepResetAndEnd) {
  Store<float>(0x824E5A8Cu, 0.125f);
  Store<float>(0x824E56D0u, 0.5f);
  struct Case {
    const char* name;
    uint32_t frame;
    uint16_t stamp, flags;
    float value;
    uint16_t want_flags;
    float want_value;
  } cases[] = {
      {"fade in", 0x10005, 4, 0x3, 0.25f, 0x3, 0.75f},
      {"fade in reaches exactly 1.0", 0x10005, 4, 0x3, 0.5f, 0x1, 1.0f},
      {"fade in beyond 1.0", 0x10005, 4, 0x3, 0.75f, 0x1, 1.0f},
      {"fade out", 0x10005, 4, 0x5, 0.75f, 0x5, 0.25f},
      {"fade out reaches 0.0", 0x10005, 4, 0x5, 0.5f, 0x0, 0.0f},
      {"running, neither way", 0x10005, 4, 0x1, 0.3f, 0x1, 0.3f},
      {"skipped a frame", 0x10005, 3, 0x3, 0.25f, 0x0, 0.0f},
      {"stamp of this frame", 0x10005, 5, 0x3, 0.25f, 0x0, 0.0f},
      {"low 16 bits 0", 0x20000, 0xFFFF, 0x3, 0.25f, 0x0, 0.0f},
      {"low 16 bits 1", 0x20001, 0, 0x3, 0.25f, 0x3, 0.75f},
  };
  const uint32_t fade = Alloc(8);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Store<uint32_t>(0x824E5A90u, c.frame);
    R<Obj3dFade>(fade)->stamp = c.stamp;
    R<Obj3dFade>(fade)->flags = c.flags;
    R<Obj3dFade>(fade)->value = c.value;
    Call(&vel_3dObjFade_Step, fade);
    EXPECT_EQ(uint16_t(R<Obj3dFade>(fade)->flags), c.want_flags);
    EXPECT_EQ(float(R<Obj3dFade>(fade)->value), c.want_value);
    EXPECT_EQ(uint16_t(R<Obj3dFade>(fade)->stamp), c.stamp);  // the caller stamps
  }
}

TEST_F(Obj3dBounds, AuxiliaryBuffersFreedAndCountsCleared) {
  const uint32_t record = Alloc(80);
  const uint32_t used = Heap(General())->used;
  const uint32_t a = vel::memory::Alloc(ctx(), base(), 256), b = vel::memory::Alloc(ctx(), base(), 512);
  ASSERT_GT(uint32_t(Heap(General())->used), used);
  Store<uint32_t>(record + 44, 3), Store<uint32_t>(record + 48, a);
  Store<uint32_t>(record + 60, 5), Store<uint32_t>(record + 64, b);
  Call(&vel_GOAuxRecord_FreeBuffers, record);
  for (uint32_t off : {44u, 48u, 60u, 64u}) EXPECT_EQ(Load<uint32_t>(record + off), 0u) << off;
  EXPECT_EQ(uint32_t(Heap(General())->used), used);
  Store<uint32_t>(record + 44, 7);  // no buffers: only the counts
  Call(&vel_GOAuxRecord_FreeBuffers, record);
  EXPECT_EQ(Load<uint32_t>(record + 44), 0u);
}

TEST_F(Obj3dBounds, ClippablePartReachesTheDeletingDestructor) {
  Double(0x820FC6C0u, &RecordRoutine<0x820FC6C0u>);
  const uint32_t o = NewObject();
  Call(&vel_3dObj_DeleteFromClippable, o + 284, 1u);
  ASSERT_EQ(recorder_.calls.size(), 1u);
  EXPECT_EQ(recorder_.calls[0].r[0], o);
  EXPECT_EQ(recorder_.calls[0].r[1], 1u);
}

}  // namespace
}  // namespace tavel::test
