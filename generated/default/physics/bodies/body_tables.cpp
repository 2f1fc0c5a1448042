// The class tables of the rigid body's layers, with the slot numbers chosen
// where no caller fixes them (listed in docs/architecture.md):
//   base 0x8206A4AC: 0 delete, 1 set activation state;
//   head 0x8206A4B8: 0 delete (head), 1 set activation state;
//   body 0x8206A4F4: 0 delete (body), 1 set activation state, 2 rest test,
//     3 constraint test (island build, not built yet), 9 rebuild transform,
//     12 centre of mass, 13 inertia tensor (not built yet), 14 clear the
//     force accumulators (the post-step calls it first: gravity must not add
//     up from step to step).
// Slots without a function here are unknown and fail loudly when called.
#include "kiln/guest_function.h"
#include "physics/bodies/body_head.h"
#include "physics/bodies/body_ops.h"

namespace bd = vel::physics::body;

namespace {

const kiln::ImageClassSlot kBodyBaseSlots[3] = {
    {&vel_PSBodyBase_Delete, 0}, {&vel_PSBodyBase_SetActivationState, 0}, {nullptr, 0}};

const kiln::ImageClassSlot kBodyHeadSlots[15] = {
    {&vel_PSBody_DeleteHead, 0}, {&vel_PSBodyBase_SetActivationState, 0}, {nullptr, 0}, {nullptr, 0},
    {nullptr, 0}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0},
    {nullptr, 0}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0}};

const kiln::ImageClassSlot kBodySlots[15] = {
    {&vel_PSBody_Destroy, 0}, {&vel_PSBodyBase_SetActivationState, 0}, {&vel_PSBody_TestRest, 0},
    {nullptr, 0}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0},
    {nullptr, 0}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0},
    {&vel_PSBody_ClearForceAccumulators, 0}};

}  // namespace

KILN_IMAGE_CLASS_TABLE("PSBodyBase", bd::kBaseClass, kBodyBaseSlots);
KILN_IMAGE_CLASS_TABLE("PSBody head", bd::kHeadClass, kBodyHeadSlots);
KILN_IMAGE_CLASS_TABLE("PSBody", bd::kBodyClass, kBodySlots);
