// Defaults of the instance-data block and the colour keys' random fill.
#include <cstring>

#include "3d_objects/records.h"
#include "base/record.h"
#include "logic/logic.h"
#include "math/constants.h"
#include "vel/guest_call.h"
#include "xdk/xdk.h"

namespace {

// A gate parameter set: four 0.0, the gate constant, two 0.0.
void InitGateSet(uint8_t* base, vel::be<uint32_t>& tag, vel::be<uint32_t>& size, UpdateGateSet& set) {
  namespace k = vel::math::k;
  tag = 0x2D2D0000u;
  size = 36u;
  const float zero = k::F(base, k::kZeroA);
  set.points[0] = {zero, zero};
  set.points[1] = {zero, zero};
  set.points[2].distance = k::F(base, vel::logic::kFarDistance);
  set.points[2].value = zero;
  set.rangeLimit = zero;
}

}  // namespace

KILN_GUEST_FUNCTION(vel_3dObjInstanceData_Init, 0) {
  namespace k = vel::math::k;
  const uint32_t block = ctx.r3.u32;
  auto* d = vel::base::Rec<Obj3dInstanceData>(base, block);
  const float zero = k::F(base, k::kZeroA);
  d->geometryStorage = 0u;
  d->skeletonStorage = 0u;
  d->aArray = 0u;
  d->materialInstances = 0u;
  for (auto& o : d->lodOverrides) o = k::F(base, k::kMinusOneA);
  d->levelArray1 = 0u;
  d->levelArray2 = 0u;
  d->bones = 0u;
  d->skeleton = 0u;
  d->model = 0u;
  d->word52 = 0u;
  d->word56 = 0u;
  d->instanceCount = 0u;
  d->animatedMaterialCount = uint16_t{0};
  d->animatedMaterials = 0u;
  d->animTree = 0u;
  d->animClipDistance = zero;
  UpdateGate& g = d->gate;
  InitGateSet(base, g.firstTag, g.firstSize, g.first);
  InitGateSet(base, g.secondTag, g.secondSize, g.second);
  g.flags = 0u;
  g.maxWait = k::F(base, k::kLargeValue);
  g.accumulated = zero;
  g.firstInterval = zero;
  g.secondInterval = zero;
  g.distance = zero;
  std::memset(static_cast<void*>(&d->shadow), 0, sizeof(d->shadow));
  d->specularFromLights = 0u;
  ctx.r3.u64 = block;
}

KILN_GUEST_FUNCTION(vel_3dObjColorKeys_Init, 0) {
  const uint32_t block = ctx.r3.u32;
  for (uint32_t i = 0; i < 16; ++i) {
    const int32_t r = vel::guest::Call<int32_t>(&xdk::rand, ctx, base);
    const float scale = vel::math::k::F(base, vel::math::k::kRandomScale);
    vel::base::Rec<Obj3dColorKeys>(base, block)->keys[i] = static_cast<float>(r) * scale;
  }
  ctx.r3.u64 = block;
}
