// The class tables of the rigid body's layers, with the slot numbers chosen
// where no caller fixes them (listed in docs/architecture.md):
//   base 0x8206A4AC: 0 delete, 1 set activation state;
//   head 0x8206A4B8: 0 delete (head), 1 set activation state;
//   body 0x8206A4F4: 0 delete (body), 1 set activation state, 2 rest test,
//     3 constraint test (island build, not built yet), 5 post-step (not
//     built yet), 6 interpolate, 7 translate, 8 integrate, 9 rebuild
//     transform, 10 place at the owner, 11 orientation from the owner,
//     12 centre of mass, 13 inertia tensor, 14 clear
//     the force accumulators (the post-step calls it
//     first: gravity must not add up from step to step);
//   body object 0x8206A530 (the PSObject sub-object): the slots the world's
//     passes name, and 1 box in a frame, 4 nothing (after-interpolation
//     update), 10 in-world setter, 12 collide mask, 13 collides with the
//     environment now (awake, with an environment mask), 14 disable mask
//     (the contact pass's pair group), 34 fixed test (the static bit),
//     35 environment mask.
// Slots without a function here are unknown and fail loudly when called.
#include "kiln/guest_function.h"
#include "physics/bodies/body_head.h"
#include "physics/bodies/body_object_ops.h"
#include "physics/bodies/centre_of_mass.h"
#include "physics/bodies/body_ops.h"
#include "physics/bodies/body_owner_pose.h"
#include "physics/bodies/body_pose.h"
#include "physics/objects/physics_object.h"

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
    {nullptr, 0}, {nullptr, 0}, {nullptr, 0x82219568u}, {&vel_PSBody_Interpolate, 0}, {&vel_PSBody_Translate, 0},
    {&vel_PSBody_Integrate, 0}, {&vel_PSBody_RebuildTransform, 0}, {&vel_PSBody_PlaceAtOwner, 0},
    {&vel_PSBody_SetOrientationFromOwner, 0}, {&vel_PSBody_GetCenterOfMass, 0}, {&vel_PSBody_ComputeInertiaTensor, 0},
    {&vel_PSBody_ClearForceAccumulators, 0}};

const kiln::ImageClassSlot kBodyObjectSlots[37] = {
    {&vel_PSBody_ObjectDelete, 0},            // 0
    {&vel_PSBody_GetBoundsInFrame, 0},        // 1
    {&vel_PSBody_GetBodyFlags, 0},            // 2
    {&vel_PSBody_ClearBodyFlags, 0},          // 3
    {&vel_PSBody_ObjectNoOp, 0},              // 4
    {&vel_PSBody_ObjectPostStep, 0},          // 5
    {&vel_PSBody_ObjectInterpolate, 0},       // 6
    {&vel_PSBody_SaveKeyPoint, 0},            // 7
    {&vel_PSBody_ObjectIntegrate, 0},         // 8
    {&vel_PSBody_IsExcluded, 0},              // 9
    {&vel_PSObject_SetInWorld, 0},            // 10
    {&vel_PSBody_SetSolverIndex, 0},          // 11
    {&vel_PSBody_GetCollideMask, 0},          // 12
    {&vel_PSBody_CollidesWithEnvironment, 0},  // 13
    {&vel_PSBody_GetDisableMask, 0},          // 14
    {&vel_PSBody_ClearStepFlags, 0},          // 15
    {&vel_PSBody_RemoveBodyFlags, 0},         // 16
    {&vel_PSBody_IsActive, 0},                // 17
    {&vel_PSBody_ObjectApplyStepForces, 0},   // 18
    {&vel_PSBody_SetActivationState, 0},      // 19
    {&vel_PSBody_GetActivationState, 0},      // 20
    {&vel_PSBody_EndTimeFactor, 0},           // 21
    {&vel_PSBody_BeginTimeFactor, 0},         // 22
    {&vel_PSBody_UpdateActivation, 0},        // 23
    {&vel_PSBody_OnEnvironmentChange, 0},     // 24
    {&vel_PSBody_ObjectUpdateKeyPoint, 0},    // 25
    {&vel_PSBody_ObjectClearPrimitiveMarks, 0},  // 26
    {&vel_PSBody_ObjectRunModulePhase1, 0},   // 27
    {&vel_PSBody_ObjectRunModulePhase4, 0},   // 28
    {&vel_PSBody_ObjectRunModulePhase8, 0},   // 29
    {&vel_PSBody_HasModulePhase1, 0},         // 30
    {&vel_PSBody_HasModulePhase2, 0},         // 31
    {&vel_PSBody_HasModulePhase4, 0},         // 32
    {&vel_PSBody_HasModulePhase8, 0},         // 33
    {&vel_PSBody_IsFixed, 0},                 // 34
    {&vel_PSBody_GetEnvCollideMask, 0},       // 35
    {&vel_PSBody_GetBounds, 0},               // 36
};

}  // namespace

KILN_IMAGE_CLASS_TABLE("PSBodyBase", bd::kBaseClass, kBodyBaseSlots);
KILN_IMAGE_CLASS_TABLE("PSBody head", bd::kHeadClass, kBodyHeadSlots);
KILN_IMAGE_CLASS_TABLE("PSBody", bd::kBodyClass, kBodySlots);
KILN_IMAGE_CLASS_TABLE("PSBody object", bd::kBodyObjectClass, kBodyObjectSlots);
