// Fixture of the rigid-body tests: fresh guest memory with the physics pool
// constants set to documented values, bodies laid out with the construction
// defaults the operations read, a class table whose slots record, and the
// static-flag routine as a double following its documented rule.
#pragma once

#include <Eigen/Dense>
#include <Eigen/Geometry>

#include <vector>

#include "base/record.h"
#include "call_recorder.h"
#include "engine_fixture.h"
#include "physics/bodies/body.h"
#include "physics/bodies/body_ops.h"

namespace tavel::test {

namespace bd = vel::physics::body;

// Values the tests give the image's constants.
inline constexpr float kTestMaxAngularStep = 0.5f;
inline constexpr float kTestMaxRotationStep = 0.8f;
inline constexpr float kTestSmallAngularSpeed = 0.01f;
inline constexpr float kTestSeriesCoefficient = 1.0f / 48.0f;
inline constexpr double kTestDampingExponent = 1.0 / 60.0;
inline constexpr float kTestWeightEpsilon = 1e-6f;
inline constexpr float kTestMaxMass = 1e30f;

// The static bit's documented rule (its routine belongs to another layer).
inline void StaticFlagRule(PPCContext& ctx, uint8_t* base) {
  auto* b = vel::base::Rec<PSBody>(base, ctx.r3.u32);
  bool drives = b->owner != 0 && kiln::memory::Load<uint32_t>(base, b->owner + 228) != 0;
  bool isStatic = float(b->inverseMass) == 0.0f || (drives && (b->bodyFlags & 0x20u) == 0);
  b->bodyFlags = isStatic ? (b->bodyFlags | bd::kFlagStatic) : (b->bodyFlags & ~bd::kFlagStatic);
}

class BodyTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    g_recorder = &recorder_;
    SetK(0x82067C54u - kConstantPool, kTestMaxAngularStep);
    SetK(0x82067B08u - kConstantPool, kTestMaxRotationStep);
    SetK(0x82067B70u - kConstantPool, kTestSmallAngularSpeed);
    SetK(0x82067C60u - kConstantPool, kTestSeriesCoefficient);
    SetD(0x82067BE8u - kConstantPool, kTestDampingExponent);
    SetK(0x82067DE0u - kConstantPool, kTestWeightEpsilon);
    SetK(0x82067AECu - kConstantPool, kTestMaxMass);
    table_ = Alloc(4 * kRecordingSlots);
    FillRecordingTable(base(), table_, std::make_index_sequence<kRecordingSlots>{});
    Double(bd::kUpdateStaticFlag, &RecordRoutine<bd::kUpdateStaticFlag>);
    recorder_.effects[bd::kUpdateStaticFlag] = StaticFlagRule;
  }
  void TearDown() override {
    g_recorder = nullptr;
    EngineTest::TearDown();
  }

  PSBody* B(uint32_t b) { return vel::base::Rec<PSBody>(base(), b); }

  // A body with the defaults the operations read: identity transform, unit
  // damping factors, axis scales and impulse factor, awake, one primitive
  // count so the force pass runs, the recording class table.
  uint32_t NewBody() {
    uint32_t b = Alloc(1064);
    PSBody* p = B(b);
    p->table = table_;
    for (int i = 0; i < 16; ++i) {
      p->transform[i] = p->inverseTransform[i] = p->objectTransform[i] = (i % 5 == 0) ? 1.0f : 0.0f;
    }
    p->linearDampingFactor = 1.0f;
    p->angularDampingFactor = 1.0f;
    for (auto& s : p->axisScale) s = 1.0f;
    p->impulseTorqueFactor = 1.0f;
    p->bodyFlags = bd::kFlagMoved;
    p->primitives.primitiveCount = 1;
    p->mass = 1.0f;
    p->inverseMass = 1.0f;
    p->keyPrimitive = -1;
    p->attachBone = -1;
    return b;
  }
  uint32_t Vec(float x, float y, float z) {
    uint32_t v = Alloc(16);
    Store<float>(v, x);
    Store<float>(v + 4, y);
    Store<float>(v + 8, z);
    return v;
  }
  // Fills a 4-byte BUArray with fresh storage holding `items`.
  void SetList(BUArray& a, const std::vector<uint32_t>& items) {
    uint32_t data = Alloc(4 * uint32_t(items.size()) + 4);
    for (uint32_t i = 0; i < items.size(); ++i) Store<uint32_t>(data + 4 * i, items[i]);
    a.data = data;
    a.count = uint32_t(items.size());
  }
  static void SetVec(vel::be<float> (&f)[3], const Eigen::Vector3f& v) {
    for (int i = 0; i < 3; ++i) f[i] = v[i];
  }
  static Eigen::Vector3f GetVec(const vel::be<float> (&f)[3]) { return {f[0], f[1], f[2]}; }
  // The 3x3 rotation block of a body matrix as rows (row-vector convention).
  static Eigen::Matrix3f Rows(const vel::be<float> (&m)[16]) {
    Eigen::Matrix3f r;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) r(i, j) = m[4 * i + j];
    return r;
  }
  static void SetRows(vel::be<float> (&m)[16], const Eigen::Matrix3f& r) {
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) m[4 * i + j] = r(i, j);
  }
  static void Set33(vel::be<float> (&m)[9], const Eigen::Matrix3f& r) {
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) m[3 * i + j] = r(i, j);
  }
  static Eigen::Matrix3f Get33(const vel::be<float> (&m)[9]) {
    Eigen::Matrix3f r;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) r(i, j) = m[3 * i + j];
    return r;
  }

  CallRecorder recorder_;
  uint32_t table_ = 0;
};

}  // namespace tavel::test
