// A host replacement of a test guest function, in its own file as the
// program's replacements are (the weak entry lives in the guest code's file).
#include "kiln/guest_function.h"

KILN_GUEST_DECLARE(vel_Test_Replaced);

namespace vel::hooks {
void Test_Replaced(PPCContext& ctx, uint8_t* base) {
  vel_Test_Replaced_body(ctx, base);  // the replacement may call the body
  ctx.r3.u64 += 100;
}
}  // namespace vel::hooks

KILN_GUEST_REPLACEMENT(vel_Test_Replaced, vel::hooks::Test_Replaced);
