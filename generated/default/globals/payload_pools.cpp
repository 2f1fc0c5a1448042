// The shader payload pools (header and microcode, six size classes each):
// construction and teardown.
#include "globals/globals.h"
#include "vel/guest_call.h"

// clang-format off
VEL_STATIC_PAYLOAD_POOL_HEADER(ShaderHeaderPool512, 0x823809C8, 0x82500AE4, false, vel_StaticDtor_ShaderHeaderPool512, 0x82385240);
VEL_STATIC_PAYLOAD_POOL_HEADER(ShaderHeaderPool1024, 0x82380A40, 0x82500B10, false, vel_StaticDtor_ShaderHeaderPool1024, 0x82385298);
VEL_STATIC_PAYLOAD_POOL_HEADER(ShaderHeaderPool2048, 0x82380AB8, 0x82500B3C, false, vel_StaticDtor_ShaderHeaderPool2048, 0x823852F0);
VEL_STATIC_PAYLOAD_POOL_HEADER(ShaderHeaderPool4096, 0x82380B30, 0x82500B68, false, vel_StaticDtor_ShaderHeaderPool4096, 0x82385348);
VEL_STATIC_PAYLOAD_POOL_HEADER(ShaderHeaderPool6144, 0x82380BA8, 0x82500B94, true, vel_StaticDtor_ShaderHeaderPool6144, 0x823853A0);
VEL_STATIC_PAYLOAD_POOL_HEADER(ShaderHeaderPool8192, 0x82380C20, 0x82500BBC, true, vel_StaticDtor_ShaderHeaderPool8192, 0x823853F8);
VEL_STATIC_PAYLOAD_POOL_MICROCODE(ShaderMicrocodePool512, 0x82380C98, 0x82500BE4, false, vel_StaticDtor_ShaderMicrocodePool512, 0x82385450);
VEL_STATIC_PAYLOAD_POOL_MICROCODE(ShaderMicrocodePool1024, 0x82380D10, 0x82500C10, false, vel_StaticDtor_ShaderMicrocodePool1024, 0x82385460);
VEL_STATIC_PAYLOAD_POOL_MICROCODE(ShaderMicrocodePool2048, 0x82380D88, 0x82500C3C, false, vel_StaticDtor_ShaderMicrocodePool2048, 0x82385470);
VEL_STATIC_PAYLOAD_POOL_MICROCODE(ShaderMicrocodePool4096, 0x82380E00, 0x82500C68, false, vel_StaticDtor_ShaderMicrocodePool4096, 0x82385480);
VEL_STATIC_PAYLOAD_POOL_MICROCODE(ShaderMicrocodePool6144, 0x82380E78, 0x82500C94, true, vel_StaticDtor_ShaderMicrocodePool6144, 0x82385490);
VEL_STATIC_PAYLOAD_POOL_MICROCODE(ShaderMicrocodePool8192, 0x82380EF0, 0x82500CBC, true, vel_StaticDtor_ShaderMicrocodePool8192, 0x823854A0);
// clang-format on
