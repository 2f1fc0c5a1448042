#include <gtest/gtest.h>

#include "default_image.h"
#include "guest_fixture.h"
#include "kiln/function_registry.h"
#include "kiln/system/kernel_state.h"

namespace xdk {
KILN_GUEST_DECLARE(LoadLibraryA);
}

namespace tavel::test {
namespace {

using ModuleLoading = GuestTest;

TEST_F(ModuleLoading, GameLogicIsOpenedThroughItsDeclaredGuestPath) {
  RegisterRecompiledModules(&runtime().kernel_state());
  uint32_t path = AllocString("game:\\Data\\GameLogic.DLL");
  uint32_t handle = Call<uint32_t>(&xdk::LoadLibraryA, path);
  ASSERT_EQ(handle, 0x88080000u);
  const kiln::PPCImageInfo* image = runtime().kernel_state().ModuleImage(handle);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->code_base, 0x880A0000u);
  EXPECT_EQ(image->code_size, 0x00317D44u);
  EXPECT_EQ(image->table_start(), 0x88410000u);
  EXPECT_NE(kiln::runtime::ImageOfAddress(0x880A0000u), nullptr);
  EXPECT_TRUE(runtime().memory().IsCommitted(0x88410000u, image->table_size()));
  // A second load hands back the same module.
  EXPECT_EQ(Call<uint32_t>(&xdk::LoadLibraryA, AllocString("DATA/gamelogic.dll")), handle);
}

TEST_F(ModuleLoading, ModuleFunctionsAreReachableByAddressFromMainImageCode) {
  runtime().kernel_state().RegisterRecompiledModule("gamelogic.dll", "data/gamelogic.dll", "tavel_ProbeModule");
  ASSERT_NE(Call<uint32_t>(&xdk::LoadLibraryA, AllocString("game:\\data\\gamelogic.dll")), 0u);
  // Main-image code calls through its own table; the target lies in the
  // module, so the resolver finds it in the module's table.
  vel::guest::CallAddress<vel::guest::kMainImage>(ctx(), base(), 0x880A0010u);
  EXPECT_EQ(ctx().r3.u32, 0x600DF00Du);
  vel::guest::CallAddress<vel::guest::kGameLogicImage>(ctx(), base(), 0x880A0010u);
  EXPECT_EQ(ctx().r3.u32, 0x600DF00Du);
}

TEST_F(ModuleLoading, UndeclaredModuleIsNotFound) {
  EXPECT_EQ(Call<uint32_t>(&xdk::LoadLibraryA, AllocString("game:\\other.dll")), 0u);
  EXPECT_EQ(thread().last_error(), 126u);
}

}  // namespace
}  // namespace tavel::test
