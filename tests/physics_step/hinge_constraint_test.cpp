// The hinge: its fast arc tangent, the limit test of the row count, and the
// axis and limit rows (bounds by side, bounce against the position term).
#include "physics/constraints/constraint_records.h"
#include "solver_fixture.h"

namespace tavel::test {
namespace {

constexpr float kQuarterPi = 0.78539816f, kThreeQuarterPi = 2.35619449f;

class HingeTest : public SolverTest {
 protected:
  void SetUp() override {
    SolverTest::SetUp();
    SetK(0x82067BE4u - kConstantPool, kQuarterPi);
    SetK(0x82067BF0u - kConstantPool, kThreeQuarterPi);
    SetK(0x82067BF4u - kConstantPool, 1.0f);  // default limits off (upper below lower)
    SetK(0x82067BF8u - kConstantPool, -1.0f);
    SetK(0x82067B68u - kConstantPool, 0.5f);
    SetK(0x82067AB0u - kConstantPool, -1.0f);
    a_ = OwnedBody();
    b_ = OwnedBody();
    uint32_t frame = Alloc(64);
    for (uint32_t i = 0; i < 16; ++i) Store<float>(frame + 4 * i, i % 5 == 0 ? 1.0f : 0.0f);
    hinge_ = Alloc(sizeof(PSHingeConstraint));
    Call<uint32_t>(&vel_PSHingeConstraint_Construct, hinge_, a_, b_, frame, frame);
  }
  PSHingeConstraint* H() { return vel::base::Rec<PSHingeConstraint>(base(), hinge_); }
  // Row 1 of frame B (the direction the angle is measured with).
  void SetMeasure(float sx, float sy) {
    H()->frameB[4] = sx;
    H()->frameB[5] = sy;
    H()->frameB[6] = 0.0f;
  }
  // Fills six rows into a fresh block of rows.
  uint32_t Fill(float stepRate = 10.0f, float errorReduction = 0.2f) {
    uint32_t rows = Alloc(6 * 116), block = Alloc(sizeof(PSRowFillBlock));
    auto* f = vel::base::Rec<PSRowFillBlock>(base(), block);
    f->stepRate = stepRate;
    f->errorReduction = errorReduction;
    f->linear = rows + 24;
    f->angularA = rows;
    f->angularB = rows + 12;
    f->rowStride = 29;
    f->target = rows + 96;
    f->softness = rows + 104;
    f->lowerBound = rows + 108;
    f->upperBound = rows + 112;
    for (uint32_t i = 0; i < 6; ++i) {
      Store<float>(rows + 116 * i + 108, kTestJointLower);
      Store<float>(rows + 116 * i + 112, kTestMaxMass);
    }
    Call(&vel_PSHingeConstraint_FillRows, hinge_, block);
    return rows;
  }
  PSSolverRow* R(uint32_t rows, uint32_t i) { return vel::base::Rec<PSSolverRow>(base(), rows + 116 * i); }
  uint32_t a_ = 0, b_ = 0, hinge_ = 0;
};

TEST_F(HingeTest, ConstructedAndFastArcTangent) {
  EXPECT_EQ(uint32_t(H()->head.vtable), 0x8206A494u);
  EXPECT_EQ(uint16_t(H()->head.active), 1);
  EXPECT_EQ(float(H()->referenceSign), 1.0f);
  EXPECT_EQ(float(H()->relaxationFactor), 1.0f);
  struct Case {
    float sx, sy, angle;
  } cases[] = {
      {0.6f, 0.6f, kQuarterPi},         // y = x > 0
      {0.6f, -0.6f, kThreeQuarterPi},   // y = -x > 0
      {-0.6f, -0.6f, -kThreeQuarterPi}, // y < 0 negates
      {0.0f, 1.0f, 0.0f},
  };
  for (const auto& c : cases) {
    SetMeasure(c.sx, c.sy);
    EXPECT_EQ(Call<float>(&vel_PSHingeConstraint_GetAngle, hinge_), c.angle) << c.sx << "," << c.sy;
  }
}

TEST_F(HingeTest, LimitTestOfTheRowCount) {
  SetMeasure(0.6f, 0.6f);  // angle pi/4
  struct Case {
    float lower, upper;
    uint32_t rows;
    float correction;
  } cases[] = {
      {1.0f, -1.0f, 5, 0.0f},                     // off
      {kQuarterPi, 1.0f, 6, 0.0f},                // exactly at the lower limit: hit, no correction
      {1.0f, 2.0f, 6, 1.0f - kQuarterPi},         // below the lower limit
      {-1.0f, 0.5f, 6, 0.5f - kQuarterPi},        // above the upper limit
      {-1.0f, 1.0f, 5, 0.0f},                     // inside
  };
  for (const auto& c : cases) {
    H()->lowerLimit = c.lower;
    H()->upperLimit = c.upper;
    EXPECT_EQ(Call<uint32_t>(&vel_PSHingeConstraint_GetRowCount, hinge_), c.rows) << c.lower << " " << c.upper;
    EXPECT_EQ(float(H()->limitCorrection), c.correction);
    EXPECT_EQ(float(H()->hingeAngle), kQuarterPi);
  }
}

TEST_F(HingeTest, AxisRowsAndLimitRow) {
  // Aligned axes: rows 3 and 4 have zero targets whatever the angle.
  SetMeasure(0.6f, 0.6f);
  Call<uint32_t>(&vel_PSHingeConstraint_GetRowCount, hinge_);
  uint32_t rows = Fill();
  EXPECT_EQ(float(R(rows, 3)->target), 0.0f);
  EXPECT_EQ(float(R(rows, 4)->target), 0.0f);
  EXPECT_EQ(GetVec(R(rows, 3)->angularA), Eigen::Vector3f(1, 0, 0));
  EXPECT_EQ(GetVec(R(rows, 4)->angularB), Eigen::Vector3f(0, -1, 0));

  // Lower limit 1 (angle pi/4): correction 1 - pi/4 on the lower side,
  // bounds [0, unbounded], target bias * k * e = 0.5 * 2 * e.
  H()->lowerLimit = 1.0f;
  H()->upperLimit = 2.0f;
  ASSERT_EQ(Call<uint32_t>(&vel_PSHingeConstraint_GetRowCount, hinge_), 6u);
  const float e = 1.0f - kQuarterPi;
  struct Case {
    const char* name;
    float spin, relaxation, target;
  } cases[] = {
      {"resting", 0.0f, 1.0f, 0.5f * (e * 2.0f + 0.0f)},
      {"swinging in slowly", -0.1f, 1.0f, 0.5f * (e * 2.0f + 0.0f)},
      {"swinging in fast: bounce", -3.0f, 1.0f, 0.5f * 3.0f},
      {"no relaxation", -3.0f, 0.0f, 0.5f * (e * 2.0f + 0.0f)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetVec(B(a_)->angularVelocity, {0, 0, c.spin});
    H()->relaxationFactor = c.relaxation;
    rows = Fill();
    EXPECT_EQ(GetVec(R(rows, 5)->angularA), Eigen::Vector3f(0, 0, 1));
    EXPECT_EQ(float(R(rows, 5)->lowerBound), 0.0f);
    EXPECT_EQ(float(R(rows, 5)->upperBound), kTestMaxMass);
    EXPECT_FLOAT_EQ(float(R(rows, 5)->target), c.target);
  }
  // Equal limits: unbounded on both sides.
  H()->lowerLimit = 0.0f;
  H()->upperLimit = 0.0f;
  ASSERT_EQ(Call<uint32_t>(&vel_PSHingeConstraint_GetRowCount, hinge_), 6u);
  rows = Fill();
  EXPECT_EQ(float(R(rows, 5)->lowerBound), kTestJointLower);
  EXPECT_EQ(float(R(rows, 5)->upperBound), kTestMaxMass);
}

}  // namespace
}  // namespace tavel::test
