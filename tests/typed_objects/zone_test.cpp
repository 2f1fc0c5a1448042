// Zones: construction, the point test and nearest point against a Python
// reference, the bounding spheres, set-up from the stored record, the extra
// record, clone and copy, the world tables and destruction.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <map>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "chunk_stream.h"
#include "resource_types/chunk.h"
#include "typed_fixture.h"

namespace tavel::test {
namespace {

namespace zt = vel::logic::zone;
using namespace gameobj_test;

class ZoneTest : public TypedObjectTest {
 protected:
  void SetUp() override {
    TypedObjectTest::SetUp();
    Double(kiln::runtime::GuestAddressOfName("vel_RZResourceMgrBC_FindHandleByTypeCRC"),
           &RecordRoutine<kFindHandle>);
    rec_.effects[kFindHandle] = [this](PPCContext& c, uint8_t*) {
      auto it = handles_.find({c.r3.u32, c.r4.u32});
      c.r3.u64 = it == handles_.end() ? 0xFFFFFFFFu : it->second;
    };
  }
  static constexpr uint32_t kFindHandle = 0x82176710u;  // recorded tag
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> handles_;

  uint32_t NewZone(uint32_t crc = 0x51) {
    uint32_t z = Call<uint32_t>(&vel_GOZone_New);
    EXPECT_NE(z, 0u);
    Call(&vel_GOZone_Construct, z, crc);
    return z;
  }
  // Vertices (x, 0, z) in the local x-z plane.
  void SetPolygon(uint32_t z, float height, const std::vector<float>& xz) {
    uint32_t n = static_cast<uint32_t>(xz.size() / 2);
    uint32_t v = zt::AllocBlock(ctx(), base(), n * 12);
    for (uint32_t i = 0; i < n; ++i) {
      Store<float>(v + 12 * i, xz[2 * i]);
      Store<float>(v + 12 * i + 4, 0.0f);
      Store<float>(v + 12 * i + 8, xz[2 * i + 1]);
    }
    Z(z)->vertices = v;
    Z(z)->count = n;
    Z(z)->height = height;
    Call(&vel_GOZone_ComputeBoundingSphere, z);
  }
  uint32_t Point(float x, float y, float z) {
    uint32_t p = Alloc(16);
    Store<float>(p, x);
    Store<float>(p + 4, y);
    Store<float>(p + 8, z);
    return p;
  }
  // A stored record of 104 bytes with the zone's fields.
  uint32_t StoredZone(uint32_t flags, float height, uint32_t reverb, uint32_t margin, uint32_t count) {
    uint32_t s = Alloc(104);
    Store<uint32_t>(s + 0x50, flags);
    Store<float>(s + 0x54, height);
    Store<uint32_t>(s + 0x58, 7);
    Store<uint32_t>(s + 0x5C, reverb);
    Store<uint32_t>(s + 0x60, margin);
    Store<uint32_t>(s + 0x64, count);
    return s;
  }
  static uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }
  uint32_t PointInZone(uint32_t z, float x, float y, float zz) {
    return Call<uint32_t>(&vel_GOZone_IsPointInZone, z, Point(x, y, zz));
  }
};

// The Python reference's answers for a polygon and points.
std::vector<std::string> Reference(float height, const std::vector<float>& xz,
                                   const std::vector<std::array<float, 3>>& points) {
  std::ostringstream f;
  f.precision(9);
  f << height << "\n";
  for (float v : xz) f << v << " ";
  f << "\n";
  for (const auto& p : points) f << p[0] << " " << p[1] << " " << p[2] << "\n";
  return RunReference("zone_reference.py", f.str());
}

TEST_F(ZoneTest, ConstructionGivesAnEmptyPrismOfType262) {
  uint32_t z = Call<uint32_t>(&vel_GOZone_New);
  std::memset(vel::mem::at<uint8_t>(z), 0xCD, sizeof(GOZone));
  Call(&vel_GOZone_Construct, z, 0x1234u);
  EXPECT_EQ(Go(z)->classTable, zt::kClassTable);
  EXPECT_EQ(Go(z)->type, 262u);
  EXPECT_EQ(Go(z)->nameCrc, 0x1234u);
  for (uint32_t off = 0x11C; off <= 0x150; off += 4) EXPECT_EQ(Load<uint32_t>(z + off), 0u) << std::hex << off;
  for (uint32_t off : {0x154u, 0x158u, 0x15Cu}) EXPECT_EQ(Load<uint32_t>(z + off), 0xFFFFFFFFu) << std::hex << off;
  EXPECT_EQ(Z(z)->margin, kOff);
}

TEST_F(ZoneTest, PointTestAndNearestPointMatchTheReferenceBitForBit) {
  struct Shape {
    const char* name;
    float height;
    std::vector<float> xz;
  } shapes[] = {
      {"square", 2.0f, {0, 0, 4, 0, 4, 4, 0, 4}},
      {"concave", 3.0f, {0, 0, 6, 0, 6, 6, 3, 2, 0, 6}},
      {"self-crossing", 1.0f, {0, 0, 4, 4, 4, 0, 0, 4}},
  };
  std::vector<std::array<float, 3>> points;
  for (float x = -1.0f; x <= 7.0f; x += 0.5f)
    for (float zz = -1.0f; zz <= 7.0f; zz += 0.5f)
      for (float y : {-0.5f, 0.0f, 1.0f, 2.0f, 3.5f}) points.push_back({x, y, zz});
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.name);
    uint32_t z = NewZone();
    SetPolygon(z, s.height, s.xz);
    std::vector<std::string> ref = Reference(s.height, s.xz, points);
    ASSERT_EQ(ref.size(), points.size() + 1);
    char line[128];
    std::snprintf(line, sizeof line, "%08X %08X %08X %08X", Bits(Z(z)->centre[0]), Bits(Z(z)->centre[1]),
                  Bits(Z(z)->centre[2]), Bits(Z(z)->radius));
    EXPECT_EQ(ref[0], line);
    uint32_t out = Alloc(16);
    int mismatches = 0;
    for (size_t i = 0; i < points.size() && mismatches < 5; ++i) {
      uint32_t p = Point(points[i][0], points[i][1], points[i][2]);
      uint32_t inside = Call<uint32_t>(&vel_GOZone_IsPointInZone, z, p);
      Call(&vel_GOZone_GetNearestPoint, z, p, out);
      std::snprintf(line, sizeof line, "%u %08X %08X %08X", inside, Load<uint32_t>(out), Load<uint32_t>(out + 4),
                    Load<uint32_t>(out + 8));
      if (ref[i + 1] != line) ++mismatches;
      EXPECT_EQ(ref[i + 1], line) << points[i][0] << " " << points[i][1] << " " << points[i][2];
    }
  }
}

TEST_F(ZoneTest, EdgeRulesOfThePointTest) {
  uint32_t z = NewZone();
  SetPolygon(z, 2.0f, {0, 0, 4, 0, 4, 4, 0, 4});
  // Centre (2, 2, 2), radius sqrt(8): (2, 2, 2 + r) lies on the sphere.
  EXPECT_EQ(Z(z)->centre[1], 2.0f);
  EXPECT_EQ(PointInZone(z, 2.0f, 0.0f, 2.0f), 1u);  // local y 0.0 is in the band
  EXPECT_EQ(PointInZone(z, 2.0f, 2.0f, 2.0f), 1u);  // and so is the height
  EXPECT_EQ(PointInZone(z, 2.0f, 2.0001f, 2.0f), 0u);
  EXPECT_EQ(PointInZone(z, 2.0f, -0.0001f, 2.0f), 0u);
  // On the vertical edge x = 0 (xi equal to p.x): no toggle from it, so the
  // far edge x = 4 is not counted either: outside.
  EXPECT_EQ(PointInZone(z, 0.0f, 1.0f, 2.0f), 0u);
  // z equal to the vertices' z: a vertex counts as not below, so the lower
  // edge's points are outside and the upper edge's inside.
  EXPECT_EQ(PointInZone(z, 2.0f, 1.0f, 0.0f), 0u);
  EXPECT_EQ(PointInZone(z, 2.0f, 1.0f, 4.0f), 1u);
  // A point exactly on the bounding sphere is outside: radius 4 about (0, 2, 0).
  uint32_t w = NewZone();
  SetPolygon(w, 4.0f, {-4, 0, 4, 0, 0, 4});  // centroid x 0, z 4/3
  Z(w)->centre[0] = 0.0f;
  Z(w)->centre[1] = 2.0f;
  Z(w)->centre[2] = 1.0f;
  Z(w)->radius = 1.0f;
  EXPECT_EQ(PointInZone(w, 0.0f, 2.0f, 2.0f), 0u);  // d2 == r2
  EXPECT_EQ(PointInZone(w, 0.0f, 2.0f, 1.9990234f), 1u);
  // The world sphere follows the matrix.
  Go(w)->world[3][0] = 10.0f;
  uint32_t sphere = Call<uint32_t>(&vel_GOZone_GetWorldBSphere, w);
  EXPECT_EQ(sphere, w + 0x138);
  EXPECT_EQ(Load<float>(sphere), 10.0f);
  EXPECT_EQ(Load<float>(sphere + 12), 1.0f);
}

TEST_F(ZoneTest, ScalingTheWorldMatrixScalesThePrismButNotTheSphere) {
  uint32_t z = NewZone();
  SetPolygon(z, 2.0f, {0, 0, 4, 0, 4, 4, 0, 4});
  for (int i = 0; i < 3; ++i) Go(z)->world[i][i] = 4.0f;
  // World centre (8, 8, 8), radius sqrt(8) unscaled.
  EXPECT_EQ(PointInZone(z, 8.0f, 4.0f, 8.0f), 0u);  // in the scaled prism, outside the sphere
  EXPECT_EQ(PointInZone(z, 8.0f, 7.0f, 8.0f), 1u);
}

TEST_F(ZoneTest, ZoneWithoutVerticesContainsNothingAndClampsTheHeight) {
  uint32_t z = NewZone();
  Z(z)->height = 2.0f;
  Call(&vel_GOZone_ComputeBoundingSphere, z);
  EXPECT_TRUE(std::isnan(static_cast<float>(Z(z)->centre[0])));
  EXPECT_EQ(Z(z)->radius, 0.0f);
  EXPECT_EQ(PointInZone(z, 0.0f, 1.0f, 0.0f), 0u);
  uint32_t out = Alloc(16);
  Call(&vel_GOZone_GetNearestPoint, z, Point(3.0f, 5.0f, -1.0f), out);
  EXPECT_EQ(Load<float>(out), 3.0f);
  EXPECT_EQ(Load<float>(out + 4), 2.0f);
  EXPECT_EQ(Load<float>(out + 8), -1.0f);
}

TEST_F(ZoneTest, NearestPointInsideAboveTheBandGoesStraightDownAndInsideReturnsItself) {
  uint32_t z = NewZone();
  SetPolygon(z, 2.0f, {0, 0, 4, 0, 4, 4, 0, 4});
  Go(z)->world[3][1] = 10.0f;  // moved up by 10
  uint32_t out = Alloc(16);
  Call(&vel_GOZone_GetNearestPoint, z, Point(1.0f, 15.0f, 3.0f), out);
  EXPECT_EQ(Load<float>(out + 4), 12.0f);
  EXPECT_EQ(Load<float>(out), 1.0f);
  uint32_t p = Point(1.0f, 11.0f, 3.0f);
  Call(&vel_GOZone_GetNearestPoint, z, p, p);  // output may be the input
  EXPECT_EQ(Load<float>(p + 4), 11.0f);
  // Outside: the nearest edge point, equal distances keep the earlier edge.
  Call(&vel_GOZone_GetNearestPoint, z, Point(-1.0f, 11.0f, -1.0f), out);
  EXPECT_EQ(Load<float>(out), 0.0f);
  EXPECT_EQ(Load<float>(out + 8), 0.0f);
}

TEST_F(ZoneTest, SetupReadsFieldsVerticesAndTheMarginOfTheType9Resource) {
  handles_[{9, 0xAAAA}] = 0x00050001u;
  uint32_t block = Alloc(32);
  Store<uint32_t>(block, 0x10000000u);
  Store<float>(block + 0x18, 2.5f);
  Store<uint32_t>(resource_ + 0x4C, 1);
  Store<uint32_t>(resource_ + 0x54, block);
  uint32_t z = NewZone();
  uint32_t data = Alloc(36);
  const float xyz[] = {0, 0, 0, 4, 1, 0, 0, 1, 4};
  for (int i = 0; i < 9; ++i) Store<float>(data + 4 * i, xyz[i]);
  uint32_t stream = Alloc(sizeof(BUMemStream));
  LayoutMemStream(stream, data, 36);
  uint32_t stored = StoredZone(0x06, 3.0f, 0xFFFFFFFFu, 0xAAAA, 3);
  EXPECT_EQ(Call<uint32_t>(&vel_GOZone_SetupFromRecord, z, stored, stream), 1u);
  EXPECT_EQ(Z(z)->zoneFlags, 0x06u);
  EXPECT_EQ(Z(z)->height, 3.0f);
  EXPECT_EQ(Z(z)->priority, 7u);
  EXPECT_EQ(Z(z)->reverbResource, 0xFFFFFFFFu);  // no look-up for 0xFFFFFFFF
  EXPECT_EQ(Z(z)->marginResource, 0x00050001u);
  EXPECT_EQ(Z(z)->margin, 2.5f);  // taken although there is no type-22 handle
  ASSERT_EQ(Z(z)->count, 3u);
  EXPECT_EQ(Load<float>(Z(z)->vertices + 12), 4.0f);
  EXPECT_EQ(Load<float>(Z(z)->vertices + 32), 4.0f);
  EXPECT_EQ(rec_.To(logic_test::kResourceRelease).size(), 1u);
  EXPECT_EQ(rec_.To(kFindHandle).size(), 1u);
  // Without the block flag the margin stays L.
  Store<uint32_t>(block, 0);
  uint32_t w = NewZone();
  stream = Alloc(sizeof(BUMemStream));
  LayoutMemStream(stream, data, 36);
  Call(&vel_GOZone_SetupFromRecord, w, stored, stream);
  EXPECT_EQ(Z(w)->count, 3u);
  EXPECT_EQ(Z(w)->margin, kOff);
}

TEST_F(ZoneTest, VertexCountsBeyondTheDataAreRefused) {
  uint32_t data = Alloc(24);
  uint32_t stream = Alloc(sizeof(BUMemStream));
  for (uint32_t n : {0x15555556u, 0x40000000u, 3u}) {
    uint32_t z = NewZone();
    LayoutMemStream(stream, data, 24);
    logs_.Clear();
    Call(&vel_GOZone_SetupFromRecord, z, StoredZone(0, 1.0f, 0xFFFFFFFFu, 0xFFFFFFFFu, n), stream);
    EXPECT_EQ(Z(z)->count, 0u) << n;
    EXPECT_EQ(Z(z)->vertices, 0u) << n;
    EXPECT_TRUE(logs_.Contains("vertices do not fit")) << n;
  }
  uint32_t z = NewZone();
  LayoutMemStream(stream, data, 24);
  Call(&vel_GOZone_SetupFromRecord, z, StoredZone(0, 1.0f, 0xFFFFFFFFu, 0xFFFFFFFFu, 2), stream);
  EXPECT_EQ(Z(z)->count, 2u);  // exactly the data left
}

// The 2604 sub-chunk: words 0..6, then the entries.
std::string ExtraScript(uint32_t count, uint32_t entries_written) {
  std::string s = "chunk 2604\nchunk 1\nu32 9 1 2 3 4 5 6\nend\nchunk 2\nu32 " + std::to_string(count) + "\n";
  for (uint32_t i = 0; i < entries_written; ++i) s += "u32 " + std::to_string(100 + i) + " " + std::to_string(200 + i) + "\n";
  return s + "end\nend\n";
}

class ZoneExtraTest : public ZoneTest {
 protected:
  // Reads the extra record of `script` into zone z.
  void ReadExtra(uint32_t z, const std::string& script) {
    std::vector<uint8_t> bytes = WriteChunks(script);
    uint32_t data = Alloc(static_cast<uint32_t>(bytes.size()) + 16);
    std::memcpy(vel::mem::at<uint8_t>(data), bytes.data(), bytes.size());
    uint32_t stream = Alloc(sizeof(BUMemStream));
    LayoutMemStream(stream, data, static_cast<uint32_t>(bytes.size()));
    uint32_t header = Alloc(sizeof(LDChunk));
    ASSERT_EQ(CallAt<uint32_t>(0x82161098u, header, stream), 1u);
    Call(&vel_GOZone_ReadExtraRecord, z, header, stream);
  }
  GOZoneExtra* X(uint32_t z) { return Rec<GOZoneExtra>(Z(z)->extra); }
};

TEST_F(ZoneExtraTest, ReadCopyAndRelease) {
  uint32_t z = NewZone();
  ReadExtra(z, ExtraScript(3, 3));
  ASSERT_NE(Z(z)->extra, 0u);
  for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(X(z)->words[i], i == 0 ? 9u : i);
  ASSERT_EQ(X(z)->count, 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    uint32_t e = Load<uint32_t>(X(z)->entries + 4 * i);
    EXPECT_EQ(Load<uint32_t>(e), 100 + i);
    EXPECT_EQ(Load<uint32_t>(e + 4), 200 + i);
  }
  // Reading again replaces the record.
  ReadExtra(z, ExtraScript(1, 1));
  EXPECT_EQ(X(z)->count, 1u);
  // A deep copy, independent of its source.
  uint32_t d = NewZone();
  Call(&vel_GOZone_CopyExtraRecord, z, d);
  ASSERT_NE(Z(d)->extra, 0u);
  EXPECT_NE(Z(d)->extra, Z(z)->extra);
  EXPECT_NE(Load<uint32_t>(X(d)->entries), Load<uint32_t>(X(z)->entries));
  EXPECT_EQ(Load<uint32_t>(Load<uint32_t>(X(d)->entries) + 4), 200u);
  EXPECT_EQ(X(d)->words[0], 9u);
  // Copying from a zone without one removes the destination's.
  uint32_t none = NewZone();
  Call(&vel_GOZone_CopyExtraRecord, none, d);
  EXPECT_EQ(Z(d)->extra, 0u);
}

TEST_F(ZoneExtraTest, EntryCountsBeyondTheSubChunkAreRefused) {
  for (uint32_t n : {0x40000000u, 0x15555556u, 4u}) {
    uint32_t z = NewZone();
    logs_.Clear();
    ReadExtra(z, ExtraScript(n, 3));
    ASSERT_NE(Z(z)->extra, 0u);
    EXPECT_EQ(X(z)->count, 0u) << n;
    EXPECT_EQ(X(z)->entries, 0u) << n;
    EXPECT_EQ(X(z)->words[3], 3u);
    EXPECT_TRUE(logs_.Contains("extra entries do not fit")) << n;
  }
}

TEST_F(ZoneExtraTest, AnEntryWithoutMemoryIsSkippedAndTheStreamStaysInStep) {
  uint32_t z = NewZone();
  // The third allocation of the read (record, table, entry 0, entry 1...)
  // fails: entry 0 gets none.
  int calls = 0;
  uint32_t alloc_addr = vel::logic::kGoEngineAllocAddr;
  PPCFunc* real = kiln::runtime::FindFunction(alloc_addr);
  static PPCFunc* s_real = nullptr;
  static int* s_calls = nullptr;
  s_real = real;
  s_calls = &calls;
  Double(alloc_addr, [](PPCContext& c, uint8_t* b) {
    if (++*s_calls == 3) {
      c.r3.u64 = 0;
      return;
    }
    s_real(c, b);
  });
  ReadExtra(z, ExtraScript(2, 2));
  Double(alloc_addr, real);
  ASSERT_EQ(X(z)->count, 2u);
  EXPECT_EQ(Load<uint32_t>(X(z)->entries), 0u);
  uint32_t e1 = Load<uint32_t>(X(z)->entries + 4);
  ASSERT_NE(e1, 0u);
  EXPECT_EQ(Load<uint32_t>(e1), 101u);  // the second entry's own bytes
  Call(&vel_GOZone_DeletingDestructor, z, 1u);
}

TEST_F(ZoneTest, CloneCopiesThePrismAndExtraButNoReverbRecord) {
  uint32_t s = NewZone(0x77);
  SetPolygon(s, 2.0f, {0, 0, 4, 0, 4, 4, 0, 4});
  Z(s)->zoneFlags = 0x06;
  Z(s)->priority = 5;
  Z(s)->reverbResource = 0x10001;
  Z(s)->reverbRecord = 3;
  Z(s)->marginResource = 0x20001;
  Z(s)->margin = 1.5f;
  uint32_t c = Call<uint32_t>(&vel_GOZone_Clone, s, 0u, 0u, 0xFFFFu, 0u);
  ASSERT_NE(c, 0u);
  EXPECT_EQ(Go(c)->type, 262u);
  EXPECT_EQ(Go(c)->nameCrc, 0x77u);
  EXPECT_EQ(Z(c)->count, 4u);
  EXPECT_NE(Z(c)->vertices, Z(s)->vertices);
  EXPECT_EQ(Load<float>(Z(c)->vertices + 12), 4.0f);
  EXPECT_EQ(Z(c)->radius, Z(s)->radius);
  EXPECT_EQ(Z(c)->zoneFlags, 0x06u);
  EXPECT_EQ(Z(c)->priority, 5u);
  EXPECT_EQ(Z(c)->reverbResource, 0x10001u);
  EXPECT_EQ(Z(c)->marginResource, 0x20001u);
  EXPECT_EQ(Z(c)->margin, 1.5f);
  EXPECT_EQ(Z(c)->reverbRecord, 0xFFFFFFFFu);
  // Into a given destination: no new slot is taken.
  uint32_t d = NewZone();
  uint32_t used = Pool(vel::logic::pools::kZone)->usedCount;
  EXPECT_EQ(Call<uint32_t>(&vel_GOZone_Clone, s, 0u, 0u, 0xFFFFu, d), d);
  EXPECT_EQ(Pool(vel::logic::pools::kZone)->usedCount, used);
  EXPECT_EQ(Z(d)->count, 4u);
}

TEST_F(ZoneTest, WorldTablesTakeZonesByFlagsAndLetThemGo) {
  uint32_t records = Alloc(88 * 4);
  Store<uint32_t>(zt::kReverbRecords, records);
  Store<uint32_t>(records + 88 * 2 + 0x24, 0xABCD);
  uint32_t z = NewZone();
  Z(z)->zoneFlags = zt::kLightZone | zt::kReverbZone;
  Store<uint32_t>(zt::kLightZones, 0x1111);  // first word taken
  Call(&vel_GOZone_AddToWorld, z);
  EXPECT_NE(Go(z)->flags & g::kInWorld, 0u);
  EXPECT_EQ(Load<uint32_t>(zt::kLightZones + 4), z);
  EXPECT_EQ(Load<uint32_t>(zt::kReverbZones), z);
  EXPECT_EQ(Load<uint32_t>(zt::kReverbFlags) & zt::kReverbChanged, zt::kReverbChanged);
  Z(z)->reverbRecord = 2;
  Call(&vel_GOZone_RemoveFromWorld, z);
  EXPECT_EQ(Load<uint32_t>(zt::kLightZones + 4), 0u);
  EXPECT_EQ(Load<uint32_t>(zt::kLightZones), 0x1111u);
  EXPECT_EQ(Load<uint32_t>(zt::kReverbZones), 0u);
  EXPECT_EQ(Load<uint32_t>(records + 88 * 2 + 0x24), 0u);
  EXPECT_EQ(Z(z)->reverbRecord, 0xFFFFFFFFu);
  // Full tables leave the zone out.
  for (uint32_t i = 0; i < zt::kLightZoneSlots; ++i) Store<uint32_t>(zt::kLightZones + 4 * i, 0x2222);
  for (uint32_t i = 0; i < zt::kReverbZoneSlots; ++i) Store<uint32_t>(zt::kReverbZones + 4 * i, 0x2222);
  Store<uint32_t>(zt::kReverbFlags, 0);
  Call(&vel_GOZone_AddToWorld, z);
  for (uint32_t i = 0; i < zt::kLightZoneSlots; ++i) EXPECT_EQ(Load<uint32_t>(zt::kLightZones + 4 * i), 0x2222u);
  for (uint32_t i = 0; i < zt::kReverbZoneSlots; ++i) EXPECT_EQ(Load<uint32_t>(zt::kReverbZones + 4 * i), 0x2222u);
  EXPECT_EQ(Load<uint32_t>(zt::kReverbFlags), 0u);
}

TEST_F(ZoneTest, DestructionFreesVerticesAndExtraAndReturnsTheSlot) {
  uint32_t z = NewZone();
  SetPolygon(z, 1.0f, {0, 0, 1, 0, 1, 1});
  uint32_t extra = zt::AllocBlock(ctx(), base(), sizeof(GOZoneExtra));
  std::memset(vel::mem::at<uint8_t>(extra), 0, sizeof(GOZoneExtra));
  Z(z)->extra = extra;
  uint32_t used = Pool(vel::logic::pools::kZone)->usedCount;
  rec_.calls.clear();
  EXPECT_EQ(Call<uint32_t>(&vel_GOZone_DeletingDestructor, z, 1u), z);
  EXPECT_EQ(Pool(vel::logic::pools::kZone)->usedCount, used - 1);
  EXPECT_EQ(Z(z)->vertices, 0u);
  EXPECT_EQ(Z(z)->extra, 0u);
  EXPECT_EQ(rec_.To(g::kInitHandleSlotAddr).size(), 1u);  // the common destructor ran
}

}  // namespace
}  // namespace tavel::test
