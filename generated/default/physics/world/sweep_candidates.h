// The bodies the step preparation and the integration pass sweep: a rigid
// body with an active key primitive, or the sub-bodies of a compound that
// are not marked unswept; and the scratch-stack list they are swept from.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "kiln/ppc_context.h"

namespace vel::physics::world {

inline constexpr uint32_t kBoneFlags = 814;  // u16 of a bone body: 0x0001 = not swept
inline constexpr uint32_t kSweepBytesPerObject = 80;

// Appends o's sweep candidates (kind 0: its body when the key primitive is
// valid and active; kind 2: the sub-bodies without bone flag 0x0001, in
// array order; kind 1: none).
void AddSweepCandidates(uint8_t* base, uint32_t object, std::vector<uint32_t>& out);

// Lays `bodies` into a list on the calling thread's scratch stack (objects x
// 80 bytes, or more when the candidates need it), sweeps each in order and
// gives the list back.
void RunSweeps(PPCContext& ctx, uint8_t* base, uint32_t objects, const std::vector<uint32_t>& bodies,
               const std::function<void(uint32_t)>& sweepOne);

}  // namespace vel::physics::world
