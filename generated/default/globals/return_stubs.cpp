// Single-return stubs that follow some of the small destructors in the
// image; nothing registers or calls them.
#include "globals/globals.h"

// clang-format off
VEL_RETURN_STUB(vel_StaticDtor_824E6898_Ret, 0x8238420C);
VEL_RETURN_STUB(vel_StaticDtor_824E6FDC_Ret, 0x8238422C);
VEL_RETURN_STUB(vel_StaticDtor_824E725C_Ret, 0x82384B4C);
VEL_RETURN_STUB(vel_StaticDtor_824F7324_Ret, 0x82384E6C);
VEL_RETURN_STUB(vel_StaticDtor_82500D40_Ret, 0x8238564C);
VEL_RETURN_STUB(vel_StaticDtor_VSCacheMap_Ret, 0x8238566C);
VEL_RETURN_STUB(vel_StaticDtor_82500D60_Ret, 0x8238568C);
VEL_RETURN_STUB(vel_StaticDtor_PSCacheMap_Ret, 0x823856AC);
VEL_RETURN_STUB(vel_StaticDtor_82501A1C_Ret, 0x8238668C);
VEL_RETURN_STUB(vel_StaticDtor_82501AD8_Ret, 0x823868EC);
VEL_RETURN_STUB(vel_StaticDtor_82501AEC_Ret, 0x8238690C);
VEL_RETURN_STUB(vel_StaticDtor_82501B04_Ret, 0x8238692C);
VEL_RETURN_STUB(vel_StaticDtor_82531B94_Ret, 0x82386C4C);
VEL_RETURN_STUB(vel_StaticDtor_82541BEC_Ret, 0x82386D2C);
VEL_RETURN_STUB(vel_StaticDtor_MainThreadStaticData_Ret, 0x8238759C);
VEL_RETURN_STUB(vel_StaticDtor_82541F38_Ret, 0x8238762C);
VEL_RETURN_STUB(vel_StaticDtor_PSRequestUtils_0_Ret, 0x82388014);
VEL_RETURN_STUB(vel_StaticDtor_8254D1F4_Ret, 0x82388034);
VEL_RETURN_STUB(vel_StaticDtor_82551284_Ret, 0x823881D4);
// clang-format on
