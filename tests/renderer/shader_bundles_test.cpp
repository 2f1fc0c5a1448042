// Shader bundles: declaration elements (usage indices, offsets by format,
// the end element), bundle release, and the built-in set's creation and
// release.
#include <algorithm>
#include <vector>

#include "renderer/pools.h"
#include "renderer/shader_bundles.h"
#include "renderer_fixture.h"

KILN_GUEST_DECLARE(vel_StaticInit_ShaderBundleNode);

namespace tavel::test {
namespace {

using vel::renderer::VertexElement;

struct BuiltBundle {
  uint32_t bundle, decl, vertex, pixel;
  std::vector<uint32_t> types;
};
std::vector<BuiltBundle> g_built;

// The command executor's bundle builder: records what it was given and
// fills the bundle with recognisable objects.
void FakeBuildBundle(PPCContext& ctx, uint8_t* base) {
  BuiltBundle b{ctx.r3.u32, ctx.r4.u32, ctx.r5.u32, ctx.r6.u32, {}};
  for (uint32_t e = b.decl;; e += 12) {
    const uint32_t type = kiln::memory::Load<uint32_t>(base, e + 4);
    b.types.push_back(type);
    if (type == 0xFFFFFFFFu) break;
  }
  g_built.push_back(b);
  kiln::memory::Store<uint32_t>(base, b.bundle, 0);
  kiln::memory::Store<uint32_t>(base, b.bundle + 4, 0);
  kiln::memory::Store<uint32_t>(base, b.bundle + 8, 0);
}

class ShaderBundles : public RendererEngineTest {
 protected:
  void SetUp() override {
    RendererEngineTest::SetUp();
    Double(0x8233C178u, +[](PPCContext& c, uint8_t*) { c.r3.u64 = 0; });  // atexit
    Call(&vel_StaticInit_ShaderBundleNode);
    Store<uint32_t>(0x82500AACu, 0u);  // no never-used elements, grow by 128
    Store<uint32_t>(0x82500AACu + 4, 128u);
    Double(0x8211C5F8u, &FakeBuildBundle);
    g_built.clear();
  }
  VertexElement* E(uint32_t a, int i) { return vel::mem::at<VertexElement>(a + 12 * i); }
};

TEST_F(ShaderBundles, ElementsGetOffsetsUsageIndicesAndTheEndElement) {
  const uint32_t a = Alloc(12 * 6);
  const struct {
    uint32_t type;
    uint8_t usage;
  } in[] = {{0x002C23A5u, 5}, {0x002C23A5u, 5}, {0x002A23B9u, 0}, {0x00000000u, 3}, {0x00000006u, 10}};
  for (int i = 0; i < 5; ++i) {
    E(a, i)->type = in[i].type;
    E(a, i)->usage = in[i].usage;
    E(a, i)->stream = 7;
    E(a, i)->method = 9;
  }
  Call(&vel_VertexDecl_BuildElements, a, 6u);
  // 0x25 = 37 is 8 bytes, 0x39 = 57 is 12, format 0 is 0 (the next shares its offset).
  const uint16_t offsets[] = {0, 8, 16, 28, 28};
  const uint8_t indices[] = {0, 1, 0, 0, 0};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(uint16_t(E(a, i)->offset), offsets[i]) << i;
    EXPECT_EQ(E(a, i)->usageIndex, indices[i]) << i;
    EXPECT_EQ(uint16_t(E(a, i)->stream), 0u);
    EXPECT_EQ(E(a, i)->method, 0);
  }
  EXPECT_EQ(uint16_t(E(a, 5)->stream), 0xFFu);
  EXPECT_EQ(uint32_t(E(a, 5)->type), 0xFFFFFFFFu);
  // A count of 1 writes only the end element.
  const uint32_t one = Alloc(12);
  Call(&vel_VertexDecl_BuildElements, one, 1u);
  EXPECT_EQ(uint16_t(E(one, 0)->stream), 0xFFu);
  EXPECT_EQ(uint16_t(E(one, 0)->offset), 0u);
}

TEST_F(ShaderBundles, BuiltinSetIsCreatedInOrderAndReleasedOnce) {
  Call(&vel_ShaderBundles_CreateBuiltin);
  ASSERT_EQ(g_built.size(), 9u);
  const uint32_t words[] = {0x82499328u, 0x8249932Cu, 0x82499330u, 0x82499334u, 0x824E6400u,
                            0x824E6404u, 0x824E6408u, 0x824E640Cu, 0x824E6410u};
  const uint32_t pixel[] = {0x82031988u, 0x82031F00u, 0x820323D8u, 0x82032998u, 0x82033070u,
                            0x82033738u, 0x82033E28u, 0x82034478u, 0x82034B88u};
  const bool d2[] = {false, false, false, false, true, true, false, true, true};
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(Load<uint32_t>(words[i]), g_built[i].bundle) << i;
    EXPECT_EQ(g_built[i].pixel, pixel[i]) << i;
    const std::vector<uint32_t> types =
        d2[i] ? std::vector<uint32_t>{0x002A23B9u, 0xFFFFFFFFu} : std::vector<uint32_t>{0x002C23A5u, 0x002C23A5u, 0xFFFFFFFFu};
    EXPECT_EQ(g_built[i].types, types) << i;
  }
  EXPECT_EQ(g_built[0].vertex, 0x82031DB8u);
  EXPECT_EQ(g_built[8].vertex, 0x82035068u);
  EXPECT_EQ(Load<uint32_t>(0x82500AACu + 48), 9u);  // nine bundles in use
  // Give two bundles objects: release calls D3DResource_Release on them.
  const uint32_t decl = Alloc(32), vs = Alloc(32);
  Store<uint32_t>(decl + 4, 1u);
  Store<uint32_t>(vs + 4, 1u);
  Store<uint32_t>(g_built[6].bundle + 4, decl);
  Store<uint32_t>(g_built[6].bundle + 8, vs);
  MakeRendererDevice();  // the call trace
  Call(&vel_ShaderBundles_ReleaseBuiltin);
  auto names = TakeNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), "D3DResource_Release"), 2);
  for (uint32_t w : words) EXPECT_EQ(Load<uint32_t>(w), 0u);
  EXPECT_EQ(Load<uint32_t>(0x82500AACu + 48), 0u);
  Call(&vel_ShaderBundles_ReleaseBuiltin);
  EXPECT_TRUE(TakeNames().empty());
  EXPECT_EQ(Load<uint32_t>(0x82500AACu + 48), 0u);
}

}  // namespace
}  // namespace tavel::test
