// One guest function at a game-logic code address, so tests can reach a
// loaded module's functions by guest address.
#include "kiln/guest_function.h"

KILN_GUEST_FUNCTION(vel_ProbeModule_Answer, 0x880A0010) { ctx.r3.u64 = 0x600DF00Du; }
