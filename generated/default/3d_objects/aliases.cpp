// Second names other subsystems use for the 3D object routines.
#include "3d_objects/records.h"

KILN_GUEST_ALIAS(vel_3dObj_ListUpdate, vel_3dObj_PostAnimationRefresh);
KILN_GUEST_ALIAS(vel_3dObj_GetBSphere, vel_3dObj_GetBoundingSphere);
KILN_GUEST_ALIAS(vel_ObjRenderData_FreeBuffers, vel_GOAuxRecord_FreeBuffers);
KILN_GUEST_ALIAS(vel_3dObjPool_AddBlock, vel_GO3dObjNode832_Grow);
KILN_GUEST_ALIAS(vel_GRRender3dObj_DestroyFromSecondaryBase, vel_3dObj_DeleteFromClippable);
KILN_GUEST_ALIAS(vel_GRRender3dObj_DeleteThroughRenderData, vel_3dObj_DeleteFromClippable);
