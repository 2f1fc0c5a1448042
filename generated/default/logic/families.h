// The script-API family objects embedded in the engine context and the
// engine-side tables built from them.
#pragma once

#include <cstdint>

#include "kiln/guest_function.h"

namespace vel::logic {

inline constexpr uint32_t kFamilyCount = 37;
inline constexpr uint32_t kFamilyBaseClass = 0x820680B0u;
inline constexpr uint32_t kDefaultFunction = 0x821DB8E0u;  // vel_GLAPIStub_ReturnFalse
inline constexpr uint32_t kLargestFamily = 137;
inline constexpr uint32_t kDllInterfaceTable = 0x824E6324u;  // 38 words
inline constexpr uint32_t kDllInterfaceWords = 38;
// Family class slots.
inline constexpr uint32_t kFamilySlotDelete = 0, kFamilySlotTable = 1, kFamilySlotCount = 2, kFamilySlotInit = 3,
                          kFamilySlotDescriptor = 4, kFamilySlotDefault = 5;

// One family: object offset in E, class table, entry count, the guest
// addresses of its InitAPI, count and descriptor accessors, the descriptor,
// and its index in E's object list, DLLInterfaceTable and
// GameLogicInterface (-1: none).
struct FamilyRow {
  const char* name;
  uint32_t offset;
  uint32_t classTable;
  uint32_t entries;
  uint32_t initApi;
  uint32_t countAccessor;
  uint32_t descriptorAccessor;
  uint32_t descriptor;
  int32_t list;
  int32_t dll;
  int32_t gli;
};
extern const FamilyRow kFamilies[kFamilyCount];  // in the order the objects lie in E

}  // namespace vel::logic

KILN_GUEST_DECLARE(vel_GLAPIFamily_DeletingDestructor);  // (object, flags)
KILN_GUEST_DECLARE(vel_GLAPISaveGame_GetSaveGameSize);   // (object) -> object + 4: the table
KILN_GUEST_DECLARE(vel_GLAPIFamily_GetDefaultFunction);  // (object) -> 0x821DB8E0
KILN_GUEST_DECLARE(vel_GLAPIStub_ReturnFalse);           // () -> 0
KILN_GUEST_DECLARE(vel_Engine_ConstructEngineContext);   // (E) -> E
KILN_GUEST_DECLARE(vel_Engine_BuildDLLInterfaceTable);   // (E) -> E
KILN_GUEST_DECLARE(vel_GLAPIFamily_GetEntryCount68);
KILN_GUEST_DECLARE(vel_GLAPIFamily_GetEntryCount85);
KILN_GUEST_DECLARE(vel_GLAPIFamily_GetEntryCount69);
KILN_GUEST_DECLARE(vel_GLAPIFamily_GetEntryCount37);
KILN_GUEST_DECLARE(vel_GLAPIFamily_GetEntryCount95);
KILN_GUEST_DECLARE(vel_GLAPIFamily_GetEntryCount64);
KILN_GUEST_DECLARE(vel_GLAPIFamily_GetEntryCount137);
KILN_GUEST_DECLARE(vel_GLAPIFamily_GetEntryCount79);
KILN_GUEST_DECLARE(vel_GLAPIFamily_GetEntryCount107);
KILN_GUEST_DECLARE(vel_GLAPIFamily_GetEntryCount15);
KILN_GUEST_DECLARE(vel_GLAPIFamily_GetEntryCount26);
KILN_GUEST_DECLARE(vel_GLAPIFamily_GetEntryCount32);
KILN_GUEST_DECLARE(vel_GLAPIFamily_GetEntryCount31);
KILN_GUEST_DECLARE(vel_GLAPIFamily_GetEntryCount34);
KILN_GUEST_DECLARE(vel_GLAPIFamily_GetEntryCount12);
KILN_GUEST_DECLARE(vel_GLAPIFamily_GetEntryCount22);
KILN_GUEST_DECLARE(vel_GLAPIFamily_GetEntryCount29);
KILN_GUEST_DECLARE(vel_GLAPIFamily_GetEntryCount14);
KILN_GUEST_DECLARE(vel_GLAPIFamily_GetEntryCount72);
KILN_GUEST_DECLARE(vel_GLAPIFamily_GetEntryCount17);
KILN_GUEST_DECLARE(vel_GLAPIFamily_GetEntryCount24);
KILN_GUEST_DECLARE(vel_GLAPIFamily_GetEntryCount62);
KILN_GUEST_DECLARE(vel_GLAPIFamily_GetEntryCount13);
KILN_GUEST_DECLARE(vel_GLAPIFamily_GetEntryCount19);
KILN_GUEST_DECLARE(vel_GLAPIFamily_GetEntryCount5);
KILN_GUEST_DECLARE(vel_GLAPIFamily_GetEntryCount7);
KILN_GUEST_DECLARE(vel_GLAPIFamily_GetEntryCount28);
KILN_GUEST_DECLARE(vel_GLAPIFamily_GetEntryCount42);
KILN_GUEST_DECLARE(vel_GLAPIFamily_GetEntryCount59);
KILN_GUEST_DECLARE(vel_GLAPIFamily_GetEntryCount3);
KILN_GUEST_DECLARE(vel_GLAPIFamily_GetEntryCount20);
KILN_GUEST_DECLARE(vel_GLAPIFamily_GetEntryCount10);
KILN_GUEST_DECLARE(vel_GLAPIGameObj_GetDescriptor);
KILN_GUEST_DECLARE(vel_GLAPIDebug_GetDescriptor);
KILN_GUEST_DECLARE(vel_GLAPIInput_GetDescriptor);
KILN_GUEST_DECLARE(vel_GLAPILogic_GetDescriptor);
KILN_GUEST_DECLARE(vel_GLAPIHUD_GetDescriptor);
KILN_GUEST_DECLARE(vel_GLAPICamera_GetDescriptor);
KILN_GUEST_DECLARE(vel_GLAPIPhysic_GetDescriptor);
KILN_GUEST_DECLARE(vel_GLAPIAudio_GetDescriptor);
KILN_GUEST_DECLARE(vel_GLAPI3dObj_GetDescriptor);
KILN_GUEST_DECLARE(vel_GLAPIUtil_GetDescriptor);
KILN_GUEST_DECLARE(vel_GLAPIString_GetDescriptor);
KILN_GUEST_DECLARE(vel_GLAPIEmitter_GetDescriptor);
KILN_GUEST_DECLARE(vel_GLAPIPackage_GetDescriptor);
KILN_GUEST_DECLARE(vel_GLAPIEnvironment_GetDescriptor);
KILN_GUEST_DECLARE(vel_GLAPINavMesh_GetDescriptor);
KILN_GUEST_DECLARE(vel_GLAPIResource_GetDescriptor);
KILN_GUEST_DECLARE(vel_GLAPIEngine_GetDescriptor);
KILN_GUEST_DECLARE(vel_GLAPIWindows_GetDescriptor);
KILN_GUEST_DECLARE(vel_GLAPIWII_GetDescriptor);
KILN_GUEST_DECLARE(vel_GLAPIXBOX360_GetDescriptor);
KILN_GUEST_DECLARE(vel_GLAPIGraphics_GetDescriptor);
KILN_GUEST_DECLARE(vel_GLAPILight_GetDescriptor);
KILN_GUEST_DECLARE(vel_GLAPISaveGame_GetDescriptor);
KILN_GUEST_DECLARE(vel_GLAPIMovie_GetDescriptor);
KILN_GUEST_DECLARE(vel_GLAPINetwork_GetDescriptor);
KILN_GUEST_DECLARE(vel_GLAPIOnline_GetDescriptor);
KILN_GUEST_DECLARE(vel_GLAPIBSpline_GetDescriptor);
KILN_GUEST_DECLARE(vel_GLAPIZone_GetDescriptor);
KILN_GUEST_DECLARE(vel_GLAPICurve_GetDescriptor);
KILN_GUEST_DECLARE(vel_GLAPISoftBody_GetDescriptor);
KILN_GUEST_DECLARE(vel_GLAPIMoveRecognition_GetDescriptor);
KILN_GUEST_DECLARE(vel_GLAPIAnimation_GetDescriptor);
KILN_GUEST_DECLARE(vel_GLAPIDataMining_GetDescriptor);
KILN_GUEST_DECLARE(vel_GLAPIContent_GetDescriptor);
KILN_GUEST_DECLARE(vel_GLAPIPS3_GetDescriptor);
KILN_GUEST_DECLARE(vel_GLAPICutscene_GetDescriptor);
KILN_GUEST_DECLARE(vel_GLAPI3DS_GetDescriptor);
