// Material streams written with the shared chunk writer for versions 60 to
// 63, plain and text: the header fields, texture slots by name and by
// handle, parameter records, shader records per technique and variant, the
// old-version fix-ups, and records outside the record's arrays.
#include <array>
#include <sstream>

#include "base/thread_data.h"
#include "call_recorder.h"
#include "chunk_stream.h"
#include "kiln/function_registry.h"
#include "renderer/material.h"
#include "resource_types/chunk.h"
#include "shader_cache_fixture.h"

namespace tavel::test {
namespace {

using vel::renderer::RendererMaterial;

constexpr uint32_t kNamedTexture = 0x5000u;
void FakeFindRecord(PPCContext& ctx, uint8_t*) { ctx.r3.u64 = ctx.r5.u32 == 0xABu ? kNamedTexture : 0u; }
void FakeStyleHandle(PPCContext& ctx, uint8_t*) { ctx.r3.u64 = 0xFFFFFFFFu; }
void FakeFindString(PPCContext& ctx, uint8_t*) { ctx.r3.u64 = 0x77u; }

// A material stream's pieces as chunk-writer script lines.
struct MaterialWriter {
  std::array<uint8_t, 244> header{};
  void U32(uint32_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) header[at + i] = uint8_t(v >> (24 - 8 * i));
  }
  void F32(uint32_t at, float f) { U32(at, std::bit_cast<uint32_t>(f)); }
  std::string Header() const {
    std::ostringstream s;
    s << "bytes ";
    for (uint8_t b : header) s << std::hex << (b >> 4) << (b & 15);
    return s.str() + "\n";
  }
  static std::string Slot(uint32_t version, uint32_t crc, uint8_t type, uint8_t param, uint32_t handle) {
    std::ostringstream s;
    s << "u32 " << crc << "\n";
    if (version >= 63) {
      s << "u8 " << int(type) << " " << int(param) << " 0 0\n";
    } else {
      s << "u32 " << int(type) << "\n";
    }
    s << "u32 " << handle << "\nfill 128 0x41\n";
    return s.str();
  }
  static std::string Parameter(uint16_t flags, uint8_t mode, uint8_t slot) {
    std::ostringstream s;
    s << "u32 0x3F800000 0x40000000 0x40400000 0x40800000 99\nu16 " << flags << "\nu8 " << int(mode) << " "
      << int(slot) << " 5\nfill 7\n";
    return s.str();
  }
  static std::string Shader(uint32_t variant, uint32_t technique, uint32_t key, uint32_t pass_flags = 0) {
    std::ostringstream s;
    s << "fill 16\nu32 " << pass_flags << "\nfill 124\nu8 3 0 0 9\nfill 28\n";  // bytes 144 and 147
    s << "u32 0 " << variant << " " << technique << "\n";
    s << "u32 0\nu32 0 0 " << key << "\nu32 8 4\nfill 8\nfill 4\n";  // vertex: no leading block
    s << "u32 0\nu32 0 " << key << "\nu32 0 0\n";                    // pixel: empty
    return s.str();
  }
};

class MaterialLoader : public ShaderCache {
 protected:
  void SetUp() override {
    ShaderCache::SetUp();
    GiveScratch(4096);
    Double(kiln::runtime::GuestAddressOfName("vel_RZResourceMgrBC_FindRecord"), &FakeFindRecord);
    Double(kiln::runtime::GuestAddressOfName("vel_RZResourceMgrBC_FindHandleByTypeCRC"), &FakeStyleHandle);
    Double(0x820C66B0u, &FakeFindString);
    SetK(36, 1.0f);
    SetK(48, 0.0f);
    SetK(60, 0.5f);
    SetK(120, 7.0f);
    SetK(244, 1.0f / 255.0f);
    for (uint32_t i = 0; i < 4; ++i) Store<uint32_t>(0x82068968u + 4 * i, 0x100u + i);  // render-mode table
    material_ = Alloc(sizeof(RendererMaterial) + 16);  // a guard word behind the record
    Call(&vel_RendererMaterial_RendererMaterial, material_);
  }
  // Loads `body` as a material chunk of `version`; the loader's result.
  uint32_t Load(uint32_t version, const std::string& body) {
    const auto bytes = WriteChunks("chunk 0x1234 " + std::to_string(version) + "\n" + body + "end\n");
    const uint32_t data = Alloc(uint32_t(bytes.size()) + 16);
    for (size_t i = 0; i < bytes.size(); ++i) Store<uint8_t>(data + uint32_t(i), bytes[i]);
    const uint32_t s = Alloc(sizeof(BUMemStream));
    LayoutMemStream(s, data, uint32_t(bytes.size()));
    const uint32_t chunk = Alloc(sizeof(LDChunk));
    EXPECT_EQ(Call<uint32_t>(&vel_LDChunk_Read, chunk, s), 1u);
    return Call<uint32_t>(&vel_Material_LoadFromStream, material_, s, chunk);
  }
  RendererMaterial* M() { return vel::mem::at<RendererMaterial>(material_); }
  uint32_t material_ = 0;
};

TEST_F(MaterialLoader, HeaderSlotsParametersAndShadersOfAVersion63File) {
  MaterialWriter w;
  w.U32(32, 0x00400000u);  // four extra samplers
  w.F32(44, 0.25f);        // opacity
  w.U32(48, 0x11u);
  w.header[75] = 101;
  w.U32(80, 2);            // passes
  w.F32(84, 3.0f);
  w.U32(100, 2);           // slots
  w.U32(104, 1);           // parameters
  w.U32(108, 2);           // shader records per group
  w.U32(112, 1);           // groups
  w.header[119] = 4;
  w.header[120] = 0x99;    // A of the material colour: unused
  w.header[121] = 255;
  w.header[122] = 0;
  w.header[123] = 51;
  w.header[128] = 0xFF;    // second colour A, R, G, B
  w.header[129] = 0x80;
  w.header[130] = 0;
  w.header[131] = 0x40;
  w.header[132] = 3;
  w.U32(240, 0x100u);
  const std::string body = w.Header() + MaterialWriter::Slot(63, 0xAB, 5, 6, 0) +
                           MaterialWriter::Slot(63, 0, 2, 0, 7) + MaterialWriter::Parameter(0x0004, 2, 1) +
                           MaterialWriter::Shader(4, 1, 0x100, 0x6) + MaterialWriter::Shader(4, 1, 0x200);
  EXPECT_EQ(Load(63, body), 0u);  // read exactly to the chunk's end
  EXPECT_EQ(uint32_t(M()->renderFlags), 0x00400000u);
  EXPECT_EQ(float(M()->colour[3]), 0.25f);  // the opacity, not byte 120
  EXPECT_EQ(float(M()->colour[0]), 1.0f);
  EXPECT_EQ(float(M()->colour[2]), 51.0f * (1.0f / 255.0f));
  EXPECT_EQ(float(M()->colour2[3]), 255.0f * (1.0f / 255.0f));
  EXPECT_EQ(float(M()->colour2[0]), 128.0f * (1.0f / 255.0f));
  EXPECT_EQ(float(M()->colour2[1]), 0.0f);
  EXPECT_EQ(float(M()->colour2[2]), 64.0f * (1.0f / 255.0f));
  EXPECT_EQ(uint32_t(M()->alphaReference), 101u);
  EXPECT_EQ(uint32_t(M()->passCount), 2u);
  EXPECT_EQ(float(M()->float452), 1.5f);
  EXPECT_EQ(float(M()->float464), 1.5f);
  EXPECT_EQ(float(M()->float456), 7.0f);
  EXPECT_EQ(uint32_t(M()->instanceSlot), 3u);
  EXPECT_EQ(M()->c63Slot, 4);
  EXPECT_EQ(uint32_t(M()->loadFlags), 0x100u);
  EXPECT_EQ(M()->sharedSampler172, 2);
  EXPECT_EQ(M()->slotCountPlusOne, 3);
  EXPECT_EQ(M()->sharedSampler120, 4);
  EXPECT_EQ(M()->sharedSampler16, 5);
  // Slots: by name (resource found, handle none) and by handle.
  EXPECT_EQ(uint32_t(M()->slots[0].resource), kNamedTexture);
  EXPECT_EQ(uint32_t(M()->slots[0].handle), 0xFFFFFFFFu);
  EXPECT_EQ(M()->slots[0].type, 5);
  EXPECT_EQ(uint16_t(M()->slots[0].parameter), 6);
  EXPECT_EQ(uint32_t(M()->slots[1].resource), 0u);
  EXPECT_EQ(uint32_t(M()->slots[1].handle), 7u);
  // The parameter tied to slot 1, which has no resource.
  EXPECT_EQ(float(M()->parameterVectors[0][3]), 4.0f);
  EXPECT_EQ(uint32_t(M()->parameterWords[0]), 99u);
  EXPECT_EQ(M()->parameters[0].mode, 2);
  EXPECT_EQ(M()->parameters[0].missingSlot, 1);
  EXPECT_EQ(uint32_t(M()->renderMode), 0x102u);
  // Two records for technique 1, variant 4: the second replaces the first.
  const uint32_t vs = M()->techniques[1].vertex[4], ps = M()->techniques[1].pixel[4];
  ASSERT_NE(vs, 0u);
  EXPECT_EQ(uint64_t(vel::mem::at<vel::renderer::ShaderCacheNode>(vs)->key), 0x200ull);
  EXPECT_EQ(uint64_t(vel::mem::at<vel::renderer::ShaderCacheNode>(ps)->key), 0x200ull);
  EXPECT_EQ(M()->scaleSlots[0], 3);  // pass-block byte 144 (flags 0x2)
  EXPECT_EQ(M()->scaleSlots[1], 9);  // byte 147 (flags 0x2 and 0x4)
  // Releasing the shaders empties the technique records.
  Call(&vel_Material_ReleaseShaders, material_);
  EXPECT_EQ(uint32_t(M()->techniques[1].vertex[4]), 0u);
}

TEST_F(MaterialLoader, OlderVersionsShiftVariantsAndFixLoadFlags) {
  const struct {
    uint32_t version;
    uint32_t variant_word;
    uint32_t load_flags;
  } cases[] = {
      {63, 4, 0x0}, {62, 4, 0x0}, {61, 5, 0x0},
      {60, 5, 0x4 | 0x2},  // a slot by handle 7, and no parameter records
  };
  for (const auto& c : cases) {
    Call(&vel_RendererMaterial_RendererMaterial, material_);
    MaterialWriter w;
    w.U32(100, 1);
    w.U32(108, 1);
    w.U32(112, 1);
    const std::string body = w.Header() + MaterialWriter::Slot(c.version, 0, 9, 0, 7) +
                             MaterialWriter::Shader(4, 0, 0x300 + c.version);
    EXPECT_EQ(Load(c.version, body), 0u) << c.version;
    EXPECT_NE(uint32_t(M()->techniques[0].vertex[c.variant_word]), 0u) << c.version;
    EXPECT_EQ(uint32_t(M()->loadFlags), c.load_flags) << c.version;
    EXPECT_EQ(M()->slots[0].type, 9) << c.version;  // old layout: the low byte of the word
    EXPECT_EQ(uint32_t(M()->renderMode), 0x100u);   // entry 0 without parameter records
  }
}

TEST_F(MaterialLoader, TextMaterialGetsItsTextBlock) {
  MaterialWriter w;
  w.U32(32, 0x10);
  w.U32(136, 0xC0FFEE);
  w.U32(144, 0xAAAA);
  w.U32(148, 0xBBBB);
  w.U32(152, 1);
  w.U32(172, 6);
  w.U32(196, 0xD0);
  SetK(328, 3.0f);
  SetK(56, 2.0f);
  SetK(1348, 5.0f);
  EXPECT_EQ(Load(63, w.Header()), 0u);
  const uint32_t text = M()->textBlock;
  ASSERT_NE(text, 0u);
  EXPECT_EQ(GuestTest::Load<uint32_t>(text), 0x77u);         // the string handle
  EXPECT_EQ(GuestTest::Load<uint32_t>(text + 4), 0xFFFFFFFFu);  // no style
  EXPECT_EQ(GuestTest::Load<uint32_t>(text + 8), 0xAAAAu);
  EXPECT_EQ(GuestTest::Load<uint32_t>(text + 36), 6u);
  EXPECT_EQ(uint32_t(M()->textWords44[1]), 0xBBBBu);
  EXPECT_EQ(uint32_t(M()->textWords88[0]), 0xD0u);
  EXPECT_EQ(float(M()->textDefaults[0]), 3.0f);
  EXPECT_EQ(float(M()->textDefaults[2]), 5.0f);
  EXPECT_EQ(uint32_t(M()->textStyle), 0u);
  // A plain material leaves the text block as it was.
  MaterialWriter plain;
  EXPECT_EQ(Load(63, plain.Header()), 0u);
  EXPECT_EQ(uint32_t(M()->textBlock), text);
}

TEST_F(MaterialLoader, RecordsOutsideTheArraysAreReadAndNotStored) {
  const struct {
    uint32_t slots, parameters, technique, variant, parameter_slot;
  } cases[] = {
      {13, 0, 0, 0, 0},  // a thirteenth slot
      {0, 5, 0, 0, 0},   // a fifth parameter record
      {0, 0, 5, 0, 0},   // technique 5
      {0, 0, 0, 11, 0},  // variant 11
      {0, 1, 0, 0, 12},  // a parameter tied to slot 12
  };
  for (const auto& c : cases) {
    Call(&vel_RendererMaterial_RendererMaterial, material_);
    logs_.Clear();
    const uint32_t after = material_ + sizeof(RendererMaterial);
    Store<uint32_t>(after, 0x5A5A5A5Au);
    MaterialWriter w;
    w.U32(100, c.slots);
    w.U32(104, c.parameters);
    w.U32(108, 1);
    w.U32(112, 1);
    std::string body = w.Header();
    for (uint32_t k = 0; k < c.slots; ++k) body += MaterialWriter::Slot(63, 0, 1, 0, k);
    for (uint32_t k = 0; k < c.parameters; ++k) body += MaterialWriter::Parameter(0x0004, 0, uint8_t(c.parameter_slot));
    body += MaterialWriter::Shader(c.variant, c.technique, 0x400);
    EXPECT_EQ(Load(63, body), 0u);  // the stream stayed in step
    EXPECT_EQ(logs_.Count("lies outside the record"), 1u);
    EXPECT_LE(uint32_t(M()->slotCount), 12u);
    EXPECT_LE(uint32_t(M()->parameterCount), 4u);
    EXPECT_EQ(GuestTest::Load<uint32_t>(after), 0x5A5A5A5Au);
  }
}

TEST_F(MaterialLoader, ConstructionDefaultsAndDestruction) {
  EXPECT_EQ(uint32_t(M()->classTable), 0x820688C8u);
  EXPECT_EQ(uint32_t(M()->baseFlags), 1u);
  EXPECT_EQ(uint32_t(M()->alphaReference), 1u);
  EXPECT_EQ(uint32_t(M()->instanceSlot), 255u);
  EXPECT_EQ(float(M()->colour[3]), 1.0f);
  EXPECT_EQ(float(M()->parameterVectors[2][0]), 0.5f);  // K60
  EXPECT_EQ(float(M()->parameterVectors[2][3]), 1.0f);  // K36
  EXPECT_EQ(uint32_t(M()->slots[11].handle), 0xFFFFFFFFu);
  EXPECT_EQ(M()->parameters[3].missingSlot, 0xFF);
  EXPECT_EQ(M()->scaleSlots[1], 0xFF);
  // Destruction releases every slot's resource (whatever the count), the
  // shaders, and runs the base destructor last.
  CallRecorder rec;
  g_recorder = &rec;
  Double(0x82172C38u, &RecordRoutine<0x82172C38u>);
  Double(0x821081D8u, &RecordRoutine<0x821081D8u>);
  MaterialWriter w;
  w.U32(108, 1);
  w.U32(112, 1);
  ASSERT_EQ(Load(63, w.Header() + MaterialWriter::Shader(0, 0, 0x500)), 0u);
  M()->slotCount = 0u;
  M()->slots[11].resource = 0x6000u;
  const uint32_t node = M()->techniques[0].vertex[0];
  EXPECT_EQ(uint32_t(vel::mem::at<vel::renderer::ShaderCacheNode>(node)->refCount), 1u);
  EXPECT_EQ(Call<uint32_t>(&vel_RendererMaterial_DestructAndFree, material_, 0u), material_);
  EXPECT_EQ(rec.Names(), (std::vector<std::string>{"82172C38", "821081D8"}));
  EXPECT_EQ(rec.calls[0].r[0], 0x6000u);
  EXPECT_EQ(uint32_t(M()->techniques[0].vertex[0]), 0u);
  g_recorder = nullptr;
}

}  // namespace
}  // namespace tavel::test
