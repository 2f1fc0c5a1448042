// The 37 script-API family objects of the engine context: their rows (object
// offset, class table, entry count, InitAPI, accessors, places in the object
// list, DLLInterfaceTable and GameLogicInterface), the one-instruction
// accessors and the class tables.
#include "logic/families.h"

#include "kiln/guest_function.h"
#include "logic/logic.h"

namespace vel::logic {

const FamilyRow kFamilies[kFamilyCount] = {
    {"GLAPIGameObj", 0x1E0, 0x82068238u, 68, 0x820BFDF8u, 0x820DE540u, 0x820DE530u, 0x82067974u, 0, 17, 14},
    {"GLAPIDebug", 0x2F4, 0x82068098u, 85, 0x820B8B98u, 0x820B8FE8u, 0x820B8FD8u, 0x820679A8u, 1, 4, 3},
    {"GLAPIInput", 0x44C, 0x82068250u, 69, 0x820C7C50u, 0x820DE528u, 0x820DE518u, 0x82067954u, 2, 20, 17},
    {"GLAPILogic", 0x564, 0x82068268u, 37, 0x820CA780u, 0x820DE510u, 0x820DE500u, 0x8206793Cu, 3, 22, 19},
    {"GLAPIHUD", 0x5FC, 0x82068280u, 95, 0x820C6028u, 0x820DE4F8u, 0x820DE4E8u, 0x82067960u, 4, 19, 16},
    {"GLAPICamera", 0x77C, 0x82068298u, 64, 0x820B6BC8u, 0x820DE4E0u, 0x820DE4D0u, 0x820679E8u, 5, 3, 2},
    {"GLAPIPhysic", 0x880, 0x820682B0u, 137, 0x820D5F88u, 0x820DE4C8u, 0x820DE4B8u, 0x820678E0u, 6, 24, 21},
    {"GLAPIAudio", 0xAA8, 0x820682C8u, 79, 0x820B1AE0u, 0x820DE4A0u, 0x820DE490u, 0x82067A00u, 7, 2, 1},
    {"GLAPI3dObj", 0xBE8, 0x820682E0u, 107, 0x820AB728u, 0x820DE488u, 0x820DE478u, 0x82067A24u, 8, 0, 0},
    {"GLAPIUtil", 0xD98, 0x820682F8u, 15, 0x820D96A8u, 0x820DE470u, 0x820DE460u, 0x820678A0u, 9, 6, 5},
    {"GLAPIString", 0xDD8, 0x82068310u, 26, 0x820D8F08u, 0x820DE458u, 0x820DE448u, 0x820678A8u, 10, 7, 6},
    {"GLAPIEmitter", 0xE44, 0x82068328u, 32, 0x820BA7F0u, 0x820DE278u, 0x820DE438u, 0x8206799Cu, 11, 5, 4},
    {"GLAPIPackage", 0xEC8, 0x82068340u, 31, 0x820CEE90u, 0x820DE430u, 0x820DE420u, 0x820678ECu, 12, 9, 8},
    {"GLAPIEnvironment", 0xF48, 0x82068358u, 34, 0x820BC618u, 0x820DE418u, 0x820DE408u, 0x82067980u, 13, 10, 9},
    {"GLAPINavMesh", 0xFD4, 0x82068370u, 12, 0x820CBDE8u, 0x820DE398u, 0x820DE3F8u, 0x82067910u, 14, 11, 10},
    {"GLAPIResource", 0x1008, 0x820683E8u, 12, 0x820D7030u, 0x820DE398u, 0x820DE388u, 0x820678CCu, 15, 12, 11},
    {"GLAPIEngine", 0x103C, 0x82068220u, 22, 0x820BAE30u, 0x820DE558u, 0x820DE548u, 0x82067990u, 16, 8, 7},
    {"GLAPIWindows", 0x1098, 0x82068388u, 29, 0x820D9950u, 0x820DE3F0u, 0x820DE3E0u, 0x8206788Cu, 17, 13, 12},
    {"GLAPIWII", 0x1110, 0x820683A0u, 12, 0x820D9808u, 0x820DE398u, 0x820DE3D0u, 0x82067898u, 24, 15, -1},
    {"GLAPIXBOX360", 0x1144, 0x820683B8u, 14, 0x820D9E30u, 0x820DE3C8u, 0x820DE3B8u, 0x82067880u, 18, 16, 13},
    {"GLAPIGraphics", 0x1180, 0x82068400u, 72, 0x820C2680u, 0x820DE378u, 0x820DE368u, 0x82067968u, 19, 18, 15},
    {"GLAPILight", 0x12A4, 0x82068418u, 17, 0x820C9190u, 0x820DE360u, 0x820DE350u, 0x82067948u, 20, 21, 18},
    {"GLAPISaveGame", 0x12EC, 0x82068430u, 24, 0x820D73F0u, 0x820DE348u, 0x820DE338u, 0x820678C0u, 21, 25, 22},
    {"GLAPIMovie", 0x1350, 0x820681F0u, 17, 0x820CB3D8u, 0x820DE360u, 0x820DE578u, 0x8206791Cu, 22, 23, 20},
    {"GLAPINetwork", 0x1398, 0x82068448u, 62, 0x820CD750u, 0x820DE330u, 0x820DE320u, 0x82067904u, 23, 26, 25},
    {"GLAPIOnline", 0x1494, 0x82068460u, 13, 0x820CE370u, 0x820DE318u, 0x820DE308u, 0x820678F8u, 25, 27, 27},
    {"GLAPIBSpline", 0x14CC, 0x82068478u, 19, 0x820B33A0u, 0x820DE300u, 0x820DE2F0u, 0x820679F4u, 26, 28, 28},
    {"GLAPIZone", 0x151C, 0x82068490u, 5, 0x820DA3A0u, 0x820DE2E8u, 0x820DE2D8u, 0x82067878u, 27, 29, 29},
    {"GLAPICurve", 0x1534, 0x820684A8u, 7, 0x820B7C88u, 0x820DE2D0u, 0x820DE2C0u, 0x820679D0u, 28, 30, 30},
    {"GLAPISoftBody", 0x1554, 0x820684C0u, 28, 0x820D8348u, 0x820DE2B8u, 0x820DE2A8u, 0x820678B4u, 29, 31, 31},
    {"GLAPIMoveRecognition", 0x15C8, 0x820684D8u, 42, 0x820CA9A8u, 0x820DE2A0u, 0x820DE290u, 0x82067928u, 30, -1, -1},
    {"GLAPIAnimation", 0x1674, 0x82068208u, 59, 0x820AE760u, 0x820DE570u, 0x820DE560u, 0x82067A0Cu, 31, 32, 33},
    {"GLAPIDataMining", 0x1764, 0x820684F0u, 5, 0x820B80C0u, 0x820DE2E8u, 0x820DE280u, 0x820679B4u, 32, 33, 34},
    {"GLAPIContent", 0x177C, 0x82068508u, 32, 0x820B7148u, 0x820DE278u, 0x820DE268u, 0x820679DCu, 33, 34, 35},
    {"GLAPIPS3", 0x1800, 0x820683D0u, 3, 0x820D6A78u, 0x820DE3B0u, 0x820DE3A0u, 0x820678D8u, 34, 14, 36},
    {"GLAPICutscene", 0x1810, 0x82068520u, 20, 0x820B7FC0u, 0x820DE260u, 0x820DE250u, 0x820679C4u, 35, 35, 37},
    {"GLAPI3DS", 0x1864, 0x82068538u, 10, 0x820AC360u, 0x820DE248u, 0x820DE238u, 0x82067A1Cu, 36, 1, -1},
};

}  // namespace vel::logic

KILN_GUEST_FUNCTION(vel_GLAPIFamily_GetEntryCount68, 0x820DE540) { ctx.r3.u64 = 68; }
KILN_GUEST_FUNCTION(vel_GLAPIFamily_GetEntryCount85, 0x820B8FE8) { ctx.r3.u64 = 85; }
KILN_GUEST_FUNCTION(vel_GLAPIFamily_GetEntryCount69, 0x820DE528) { ctx.r3.u64 = 69; }
KILN_GUEST_FUNCTION(vel_GLAPIFamily_GetEntryCount37, 0x820DE510) { ctx.r3.u64 = 37; }
KILN_GUEST_FUNCTION(vel_GLAPIFamily_GetEntryCount95, 0x820DE4F8) { ctx.r3.u64 = 95; }
KILN_GUEST_FUNCTION(vel_GLAPIFamily_GetEntryCount64, 0x820DE4E0) { ctx.r3.u64 = 64; }
KILN_GUEST_FUNCTION(vel_GLAPIFamily_GetEntryCount137, 0x820DE4C8) { ctx.r3.u64 = 137; }
KILN_GUEST_FUNCTION(vel_GLAPIFamily_GetEntryCount79, 0x820DE4A0) { ctx.r3.u64 = 79; }
KILN_GUEST_FUNCTION(vel_GLAPIFamily_GetEntryCount107, 0x820DE488) { ctx.r3.u64 = 107; }
KILN_GUEST_FUNCTION(vel_GLAPIFamily_GetEntryCount15, 0x820DE470) { ctx.r3.u64 = 15; }
KILN_GUEST_FUNCTION(vel_GLAPIFamily_GetEntryCount26, 0x820DE458) { ctx.r3.u64 = 26; }
KILN_GUEST_FUNCTION(vel_GLAPIFamily_GetEntryCount32, 0x820DE278) { ctx.r3.u64 = 32; }
KILN_GUEST_FUNCTION(vel_GLAPIFamily_GetEntryCount31, 0x820DE430) { ctx.r3.u64 = 31; }
KILN_GUEST_FUNCTION(vel_GLAPIFamily_GetEntryCount34, 0x820DE418) { ctx.r3.u64 = 34; }
KILN_GUEST_FUNCTION(vel_GLAPIFamily_GetEntryCount12, 0x820DE398) { ctx.r3.u64 = 12; }
KILN_GUEST_FUNCTION(vel_GLAPIFamily_GetEntryCount22, 0x820DE558) { ctx.r3.u64 = 22; }
KILN_GUEST_FUNCTION(vel_GLAPIFamily_GetEntryCount29, 0x820DE3F0) { ctx.r3.u64 = 29; }
KILN_GUEST_FUNCTION(vel_GLAPIFamily_GetEntryCount14, 0x820DE3C8) { ctx.r3.u64 = 14; }
KILN_GUEST_FUNCTION(vel_GLAPIFamily_GetEntryCount72, 0x820DE378) { ctx.r3.u64 = 72; }
KILN_GUEST_FUNCTION(vel_GLAPIFamily_GetEntryCount17, 0x820DE360) { ctx.r3.u64 = 17; }
KILN_GUEST_FUNCTION(vel_GLAPIFamily_GetEntryCount24, 0x820DE348) { ctx.r3.u64 = 24; }
KILN_GUEST_FUNCTION(vel_GLAPIFamily_GetEntryCount62, 0x820DE330) { ctx.r3.u64 = 62; }
KILN_GUEST_FUNCTION(vel_GLAPIFamily_GetEntryCount13, 0x820DE318) { ctx.r3.u64 = 13; }
KILN_GUEST_FUNCTION(vel_GLAPIFamily_GetEntryCount19, 0x820DE300) { ctx.r3.u64 = 19; }
KILN_GUEST_FUNCTION(vel_GLAPIFamily_GetEntryCount5, 0x820DE2E8) { ctx.r3.u64 = 5; }
KILN_GUEST_FUNCTION(vel_GLAPIFamily_GetEntryCount7, 0x820DE2D0) { ctx.r3.u64 = 7; }
KILN_GUEST_FUNCTION(vel_GLAPIFamily_GetEntryCount28, 0x820DE2B8) { ctx.r3.u64 = 28; }
KILN_GUEST_FUNCTION(vel_GLAPIFamily_GetEntryCount42, 0x820DE2A0) { ctx.r3.u64 = 42; }
KILN_GUEST_FUNCTION(vel_GLAPIFamily_GetEntryCount59, 0x820DE570) { ctx.r3.u64 = 59; }
KILN_GUEST_FUNCTION(vel_GLAPIFamily_GetEntryCount3, 0x820DE3B0) { ctx.r3.u64 = 3; }
KILN_GUEST_FUNCTION(vel_GLAPIFamily_GetEntryCount20, 0x820DE260) { ctx.r3.u64 = 20; }
KILN_GUEST_FUNCTION(vel_GLAPIFamily_GetEntryCount10, 0x820DE248) { ctx.r3.u64 = 10; }
KILN_GUEST_ALIAS(vel_GLAPIInput_GetGamePadButtonCount, vel_GLAPIFamily_GetEntryCount12);
KILN_GUEST_ALIAS(vel_GLAPIDebug_EngineGetBuild, vel_GLAPIFamily_GetEntryCount3);

KILN_GUEST_FUNCTION(vel_GLAPIGameObj_GetDescriptor, 0x820DE530) { ctx.r3.u64 = 0x82067974u; }
KILN_GUEST_FUNCTION(vel_GLAPIDebug_GetDescriptor, 0x820B8FD8) { ctx.r3.u64 = 0x820679A8u; }
KILN_GUEST_FUNCTION(vel_GLAPIInput_GetDescriptor, 0x820DE518) { ctx.r3.u64 = 0x82067954u; }
KILN_GUEST_FUNCTION(vel_GLAPILogic_GetDescriptor, 0x820DE500) { ctx.r3.u64 = 0x8206793Cu; }
KILN_GUEST_FUNCTION(vel_GLAPIHUD_GetDescriptor, 0x820DE4E8) { ctx.r3.u64 = 0x82067960u; }
KILN_GUEST_FUNCTION(vel_GLAPICamera_GetDescriptor, 0x820DE4D0) { ctx.r3.u64 = 0x820679E8u; }
KILN_GUEST_FUNCTION(vel_GLAPIPhysic_GetDescriptor, 0x820DE4B8) { ctx.r3.u64 = 0x820678E0u; }
KILN_GUEST_FUNCTION(vel_GLAPIAudio_GetDescriptor, 0x820DE490) { ctx.r3.u64 = 0x82067A00u; }
KILN_GUEST_FUNCTION(vel_GLAPI3dObj_GetDescriptor, 0x820DE478) { ctx.r3.u64 = 0x82067A24u; }
KILN_GUEST_FUNCTION(vel_GLAPIUtil_GetDescriptor, 0x820DE460) { ctx.r3.u64 = 0x820678A0u; }
KILN_GUEST_FUNCTION(vel_GLAPIString_GetDescriptor, 0x820DE448) { ctx.r3.u64 = 0x820678A8u; }
KILN_GUEST_FUNCTION(vel_GLAPIEmitter_GetDescriptor, 0x820DE438) { ctx.r3.u64 = 0x8206799Cu; }
KILN_GUEST_FUNCTION(vel_GLAPIPackage_GetDescriptor, 0x820DE420) { ctx.r3.u64 = 0x820678ECu; }
KILN_GUEST_FUNCTION(vel_GLAPIEnvironment_GetDescriptor, 0x820DE408) { ctx.r3.u64 = 0x82067980u; }
KILN_GUEST_FUNCTION(vel_GLAPINavMesh_GetDescriptor, 0x820DE3F8) { ctx.r3.u64 = 0x82067910u; }
KILN_GUEST_FUNCTION(vel_GLAPIResource_GetDescriptor, 0x820DE388) { ctx.r3.u64 = 0x820678CCu; }
KILN_GUEST_FUNCTION(vel_GLAPIEngine_GetDescriptor, 0x820DE548) { ctx.r3.u64 = 0x82067990u; }
KILN_GUEST_FUNCTION(vel_GLAPIWindows_GetDescriptor, 0x820DE3E0) { ctx.r3.u64 = 0x8206788Cu; }
KILN_GUEST_FUNCTION(vel_GLAPIWII_GetDescriptor, 0x820DE3D0) { ctx.r3.u64 = 0x82067898u; }
KILN_GUEST_FUNCTION(vel_GLAPIXBOX360_GetDescriptor, 0x820DE3B8) { ctx.r3.u64 = 0x82067880u; }
KILN_GUEST_FUNCTION(vel_GLAPIGraphics_GetDescriptor, 0x820DE368) { ctx.r3.u64 = 0x82067968u; }
KILN_GUEST_FUNCTION(vel_GLAPILight_GetDescriptor, 0x820DE350) { ctx.r3.u64 = 0x82067948u; }
KILN_GUEST_FUNCTION(vel_GLAPISaveGame_GetDescriptor, 0x820DE338) { ctx.r3.u64 = 0x820678C0u; }
KILN_GUEST_FUNCTION(vel_GLAPIMovie_GetDescriptor, 0x820DE578) { ctx.r3.u64 = 0x8206791Cu; }
KILN_GUEST_FUNCTION(vel_GLAPINetwork_GetDescriptor, 0x820DE320) { ctx.r3.u64 = 0x82067904u; }
KILN_GUEST_FUNCTION(vel_GLAPIOnline_GetDescriptor, 0x820DE308) { ctx.r3.u64 = 0x820678F8u; }
KILN_GUEST_FUNCTION(vel_GLAPIBSpline_GetDescriptor, 0x820DE2F0) { ctx.r3.u64 = 0x820679F4u; }
KILN_GUEST_FUNCTION(vel_GLAPIZone_GetDescriptor, 0x820DE2D8) { ctx.r3.u64 = 0x82067878u; }
KILN_GUEST_FUNCTION(vel_GLAPICurve_GetDescriptor, 0x820DE2C0) { ctx.r3.u64 = 0x820679D0u; }
KILN_GUEST_FUNCTION(vel_GLAPISoftBody_GetDescriptor, 0x820DE2A8) { ctx.r3.u64 = 0x820678B4u; }
KILN_GUEST_FUNCTION(vel_GLAPIMoveRecognition_GetDescriptor, 0x820DE290) { ctx.r3.u64 = 0x82067928u; }
KILN_GUEST_FUNCTION(vel_GLAPIAnimation_GetDescriptor, 0x820DE560) { ctx.r3.u64 = 0x82067A0Cu; }
KILN_GUEST_FUNCTION(vel_GLAPIDataMining_GetDescriptor, 0x820DE280) { ctx.r3.u64 = 0x820679B4u; }
KILN_GUEST_FUNCTION(vel_GLAPIContent_GetDescriptor, 0x820DE268) { ctx.r3.u64 = 0x820679DCu; }
KILN_GUEST_FUNCTION(vel_GLAPIPS3_GetDescriptor, 0x820DE3A0) { ctx.r3.u64 = 0x820678D8u; }
KILN_GUEST_FUNCTION(vel_GLAPICutscene_GetDescriptor, 0x820DE250) { ctx.r3.u64 = 0x820679C4u; }
KILN_GUEST_FUNCTION(vel_GLAPI3DS_GetDescriptor, 0x820DE238) { ctx.r3.u64 = 0x82067A1Cu; }

namespace {
const kiln::ImageClassSlot kFamilySlotsGameObj[] = {{&vel_GLAPIFamily_DeletingDestructor, 0}, {&vel_GLAPISaveGame_GetSaveGameSize, 0}, {&vel_GLAPIFamily_GetEntryCount68, 0}, {nullptr, 0x820BFDF8u}, {&vel_GLAPIGameObj_GetDescriptor, 0}, {&vel_GLAPIFamily_GetDefaultFunction, 0}};
const kiln::ImageClassSlot kFamilySlotsDebug[] = {{&vel_GLAPIFamily_DeletingDestructor, 0}, {&vel_GLAPISaveGame_GetSaveGameSize, 0}, {&vel_GLAPIFamily_GetEntryCount85, 0}, {nullptr, 0x820B8B98u}, {&vel_GLAPIDebug_GetDescriptor, 0}, {&vel_GLAPIFamily_GetDefaultFunction, 0}};
const kiln::ImageClassSlot kFamilySlotsInput[] = {{&vel_GLAPIFamily_DeletingDestructor, 0}, {&vel_GLAPISaveGame_GetSaveGameSize, 0}, {&vel_GLAPIFamily_GetEntryCount69, 0}, {nullptr, 0x820C7C50u}, {&vel_GLAPIInput_GetDescriptor, 0}, {&vel_GLAPIFamily_GetDefaultFunction, 0}};
const kiln::ImageClassSlot kFamilySlotsLogic[] = {{&vel_GLAPIFamily_DeletingDestructor, 0}, {&vel_GLAPISaveGame_GetSaveGameSize, 0}, {&vel_GLAPIFamily_GetEntryCount37, 0}, {nullptr, 0x820CA780u}, {&vel_GLAPILogic_GetDescriptor, 0}, {&vel_GLAPIFamily_GetDefaultFunction, 0}};
const kiln::ImageClassSlot kFamilySlotsHUD[] = {{&vel_GLAPIFamily_DeletingDestructor, 0}, {&vel_GLAPISaveGame_GetSaveGameSize, 0}, {&vel_GLAPIFamily_GetEntryCount95, 0}, {nullptr, 0x820C6028u}, {&vel_GLAPIHUD_GetDescriptor, 0}, {&vel_GLAPIFamily_GetDefaultFunction, 0}};
const kiln::ImageClassSlot kFamilySlotsCamera[] = {{&vel_GLAPIFamily_DeletingDestructor, 0}, {&vel_GLAPISaveGame_GetSaveGameSize, 0}, {&vel_GLAPIFamily_GetEntryCount64, 0}, {nullptr, 0x820B6BC8u}, {&vel_GLAPICamera_GetDescriptor, 0}, {&vel_GLAPIFamily_GetDefaultFunction, 0}};
const kiln::ImageClassSlot kFamilySlotsPhysic[] = {{&vel_GLAPIFamily_DeletingDestructor, 0}, {&vel_GLAPISaveGame_GetSaveGameSize, 0}, {&vel_GLAPIFamily_GetEntryCount137, 0}, {nullptr, 0x820D5F88u}, {&vel_GLAPIPhysic_GetDescriptor, 0}, {&vel_GLAPIFamily_GetDefaultFunction, 0}};
const kiln::ImageClassSlot kFamilySlotsAudio[] = {{&vel_GLAPIFamily_DeletingDestructor, 0}, {&vel_GLAPISaveGame_GetSaveGameSize, 0}, {&vel_GLAPIFamily_GetEntryCount79, 0}, {nullptr, 0x820B1AE0u}, {&vel_GLAPIAudio_GetDescriptor, 0}, {&vel_GLAPIFamily_GetDefaultFunction, 0}};
const kiln::ImageClassSlot kFamilySlots3dObj[] = {{&vel_GLAPIFamily_DeletingDestructor, 0}, {&vel_GLAPISaveGame_GetSaveGameSize, 0}, {&vel_GLAPIFamily_GetEntryCount107, 0}, {nullptr, 0x820AB728u}, {&vel_GLAPI3dObj_GetDescriptor, 0}, {&vel_GLAPIFamily_GetDefaultFunction, 0}};
const kiln::ImageClassSlot kFamilySlotsUtil[] = {{&vel_GLAPIFamily_DeletingDestructor, 0}, {&vel_GLAPISaveGame_GetSaveGameSize, 0}, {&vel_GLAPIFamily_GetEntryCount15, 0}, {nullptr, 0x820D96A8u}, {&vel_GLAPIUtil_GetDescriptor, 0}, {&vel_GLAPIFamily_GetDefaultFunction, 0}};
const kiln::ImageClassSlot kFamilySlotsString[] = {{&vel_GLAPIFamily_DeletingDestructor, 0}, {&vel_GLAPISaveGame_GetSaveGameSize, 0}, {&vel_GLAPIFamily_GetEntryCount26, 0}, {nullptr, 0x820D8F08u}, {&vel_GLAPIString_GetDescriptor, 0}, {&vel_GLAPIFamily_GetDefaultFunction, 0}};
const kiln::ImageClassSlot kFamilySlotsEmitter[] = {{&vel_GLAPIFamily_DeletingDestructor, 0}, {&vel_GLAPISaveGame_GetSaveGameSize, 0}, {&vel_GLAPIFamily_GetEntryCount32, 0}, {nullptr, 0x820BA7F0u}, {&vel_GLAPIEmitter_GetDescriptor, 0}, {&vel_GLAPIFamily_GetDefaultFunction, 0}};
const kiln::ImageClassSlot kFamilySlotsPackage[] = {{&vel_GLAPIFamily_DeletingDestructor, 0}, {&vel_GLAPISaveGame_GetSaveGameSize, 0}, {&vel_GLAPIFamily_GetEntryCount31, 0}, {nullptr, 0x820CEE90u}, {&vel_GLAPIPackage_GetDescriptor, 0}, {&vel_GLAPIFamily_GetDefaultFunction, 0}};
const kiln::ImageClassSlot kFamilySlotsEnvironment[] = {{&vel_GLAPIFamily_DeletingDestructor, 0}, {&vel_GLAPISaveGame_GetSaveGameSize, 0}, {&vel_GLAPIFamily_GetEntryCount34, 0}, {nullptr, 0x820BC618u}, {&vel_GLAPIEnvironment_GetDescriptor, 0}, {&vel_GLAPIFamily_GetDefaultFunction, 0}};
const kiln::ImageClassSlot kFamilySlotsNavMesh[] = {{&vel_GLAPIFamily_DeletingDestructor, 0}, {&vel_GLAPISaveGame_GetSaveGameSize, 0}, {&vel_GLAPIFamily_GetEntryCount12, 0}, {nullptr, 0x820CBDE8u}, {&vel_GLAPINavMesh_GetDescriptor, 0}, {&vel_GLAPIFamily_GetDefaultFunction, 0}};
const kiln::ImageClassSlot kFamilySlotsResource[] = {{&vel_GLAPIFamily_DeletingDestructor, 0}, {&vel_GLAPISaveGame_GetSaveGameSize, 0}, {&vel_GLAPIFamily_GetEntryCount12, 0}, {nullptr, 0x820D7030u}, {&vel_GLAPIResource_GetDescriptor, 0}, {&vel_GLAPIFamily_GetDefaultFunction, 0}};
const kiln::ImageClassSlot kFamilySlotsEngine[] = {{&vel_GLAPIFamily_DeletingDestructor, 0}, {&vel_GLAPISaveGame_GetSaveGameSize, 0}, {&vel_GLAPIFamily_GetEntryCount22, 0}, {nullptr, 0x820BAE30u}, {&vel_GLAPIEngine_GetDescriptor, 0}, {&vel_GLAPIFamily_GetDefaultFunction, 0}};
const kiln::ImageClassSlot kFamilySlotsWindows[] = {{&vel_GLAPIFamily_DeletingDestructor, 0}, {&vel_GLAPISaveGame_GetSaveGameSize, 0}, {&vel_GLAPIFamily_GetEntryCount29, 0}, {nullptr, 0x820D9950u}, {&vel_GLAPIWindows_GetDescriptor, 0}, {&vel_GLAPIFamily_GetDefaultFunction, 0}};
const kiln::ImageClassSlot kFamilySlotsWII[] = {{&vel_GLAPIFamily_DeletingDestructor, 0}, {&vel_GLAPISaveGame_GetSaveGameSize, 0}, {&vel_GLAPIFamily_GetEntryCount12, 0}, {nullptr, 0x820D9808u}, {&vel_GLAPIWII_GetDescriptor, 0}, {&vel_GLAPIFamily_GetDefaultFunction, 0}};
const kiln::ImageClassSlot kFamilySlotsXBOX360[] = {{&vel_GLAPIFamily_DeletingDestructor, 0}, {&vel_GLAPISaveGame_GetSaveGameSize, 0}, {&vel_GLAPIFamily_GetEntryCount14, 0}, {nullptr, 0x820D9E30u}, {&vel_GLAPIXBOX360_GetDescriptor, 0}, {&vel_GLAPIFamily_GetDefaultFunction, 0}};
const kiln::ImageClassSlot kFamilySlotsGraphics[] = {{&vel_GLAPIFamily_DeletingDestructor, 0}, {&vel_GLAPISaveGame_GetSaveGameSize, 0}, {&vel_GLAPIFamily_GetEntryCount72, 0}, {nullptr, 0x820C2680u}, {&vel_GLAPIGraphics_GetDescriptor, 0}, {&vel_GLAPIFamily_GetDefaultFunction, 0}};
const kiln::ImageClassSlot kFamilySlotsLight[] = {{&vel_GLAPIFamily_DeletingDestructor, 0}, {&vel_GLAPISaveGame_GetSaveGameSize, 0}, {&vel_GLAPIFamily_GetEntryCount17, 0}, {nullptr, 0x820C9190u}, {&vel_GLAPILight_GetDescriptor, 0}, {&vel_GLAPIFamily_GetDefaultFunction, 0}};
const kiln::ImageClassSlot kFamilySlotsSaveGame[] = {{&vel_GLAPIFamily_DeletingDestructor, 0}, {&vel_GLAPISaveGame_GetSaveGameSize, 0}, {&vel_GLAPIFamily_GetEntryCount24, 0}, {nullptr, 0x820D73F0u}, {&vel_GLAPISaveGame_GetDescriptor, 0}, {&vel_GLAPIFamily_GetDefaultFunction, 0}};
const kiln::ImageClassSlot kFamilySlotsMovie[] = {{&vel_GLAPIFamily_DeletingDestructor, 0}, {&vel_GLAPISaveGame_GetSaveGameSize, 0}, {&vel_GLAPIFamily_GetEntryCount17, 0}, {nullptr, 0x820CB3D8u}, {&vel_GLAPIMovie_GetDescriptor, 0}, {&vel_GLAPIFamily_GetDefaultFunction, 0}};
const kiln::ImageClassSlot kFamilySlotsNetwork[] = {{&vel_GLAPIFamily_DeletingDestructor, 0}, {&vel_GLAPISaveGame_GetSaveGameSize, 0}, {&vel_GLAPIFamily_GetEntryCount62, 0}, {nullptr, 0x820CD750u}, {&vel_GLAPINetwork_GetDescriptor, 0}, {&vel_GLAPIFamily_GetDefaultFunction, 0}};
const kiln::ImageClassSlot kFamilySlotsOnline[] = {{&vel_GLAPIFamily_DeletingDestructor, 0}, {&vel_GLAPISaveGame_GetSaveGameSize, 0}, {&vel_GLAPIFamily_GetEntryCount13, 0}, {nullptr, 0x820CE370u}, {&vel_GLAPIOnline_GetDescriptor, 0}, {&vel_GLAPIFamily_GetDefaultFunction, 0}};
const kiln::ImageClassSlot kFamilySlotsBSpline[] = {{&vel_GLAPIFamily_DeletingDestructor, 0}, {&vel_GLAPISaveGame_GetSaveGameSize, 0}, {&vel_GLAPIFamily_GetEntryCount19, 0}, {nullptr, 0x820B33A0u}, {&vel_GLAPIBSpline_GetDescriptor, 0}, {&vel_GLAPIFamily_GetDefaultFunction, 0}};
const kiln::ImageClassSlot kFamilySlotsZone[] = {{&vel_GLAPIFamily_DeletingDestructor, 0}, {&vel_GLAPISaveGame_GetSaveGameSize, 0}, {&vel_GLAPIFamily_GetEntryCount5, 0}, {nullptr, 0x820DA3A0u}, {&vel_GLAPIZone_GetDescriptor, 0}, {&vel_GLAPIFamily_GetDefaultFunction, 0}};
const kiln::ImageClassSlot kFamilySlotsCurve[] = {{&vel_GLAPIFamily_DeletingDestructor, 0}, {&vel_GLAPISaveGame_GetSaveGameSize, 0}, {&vel_GLAPIFamily_GetEntryCount7, 0}, {nullptr, 0x820B7C88u}, {&vel_GLAPICurve_GetDescriptor, 0}, {&vel_GLAPIFamily_GetDefaultFunction, 0}};
const kiln::ImageClassSlot kFamilySlotsSoftBody[] = {{&vel_GLAPIFamily_DeletingDestructor, 0}, {&vel_GLAPISaveGame_GetSaveGameSize, 0}, {&vel_GLAPIFamily_GetEntryCount28, 0}, {nullptr, 0x820D8348u}, {&vel_GLAPISoftBody_GetDescriptor, 0}, {&vel_GLAPIFamily_GetDefaultFunction, 0}};
const kiln::ImageClassSlot kFamilySlotsMoveRecognition[] = {{&vel_GLAPIFamily_DeletingDestructor, 0}, {&vel_GLAPISaveGame_GetSaveGameSize, 0}, {&vel_GLAPIFamily_GetEntryCount42, 0}, {nullptr, 0x820CA9A8u}, {&vel_GLAPIMoveRecognition_GetDescriptor, 0}, {&vel_GLAPIFamily_GetDefaultFunction, 0}};
const kiln::ImageClassSlot kFamilySlotsAnimation[] = {{&vel_GLAPIFamily_DeletingDestructor, 0}, {&vel_GLAPISaveGame_GetSaveGameSize, 0}, {&vel_GLAPIFamily_GetEntryCount59, 0}, {nullptr, 0x820AE760u}, {&vel_GLAPIAnimation_GetDescriptor, 0}, {&vel_GLAPIFamily_GetDefaultFunction, 0}};
const kiln::ImageClassSlot kFamilySlotsDataMining[] = {{&vel_GLAPIFamily_DeletingDestructor, 0}, {&vel_GLAPISaveGame_GetSaveGameSize, 0}, {&vel_GLAPIFamily_GetEntryCount5, 0}, {nullptr, 0x820B80C0u}, {&vel_GLAPIDataMining_GetDescriptor, 0}, {&vel_GLAPIFamily_GetDefaultFunction, 0}};
const kiln::ImageClassSlot kFamilySlotsContent[] = {{&vel_GLAPIFamily_DeletingDestructor, 0}, {&vel_GLAPISaveGame_GetSaveGameSize, 0}, {&vel_GLAPIFamily_GetEntryCount32, 0}, {nullptr, 0x820B7148u}, {&vel_GLAPIContent_GetDescriptor, 0}, {&vel_GLAPIFamily_GetDefaultFunction, 0}};
const kiln::ImageClassSlot kFamilySlotsPS3[] = {{&vel_GLAPIFamily_DeletingDestructor, 0}, {&vel_GLAPISaveGame_GetSaveGameSize, 0}, {&vel_GLAPIFamily_GetEntryCount3, 0}, {nullptr, 0x820D6A78u}, {&vel_GLAPIPS3_GetDescriptor, 0}, {&vel_GLAPIFamily_GetDefaultFunction, 0}};
const kiln::ImageClassSlot kFamilySlotsCutscene[] = {{&vel_GLAPIFamily_DeletingDestructor, 0}, {&vel_GLAPISaveGame_GetSaveGameSize, 0}, {&vel_GLAPIFamily_GetEntryCount20, 0}, {nullptr, 0x820B7FC0u}, {&vel_GLAPICutscene_GetDescriptor, 0}, {&vel_GLAPIFamily_GetDefaultFunction, 0}};
const kiln::ImageClassSlot kFamilySlots3DS[] = {{&vel_GLAPIFamily_DeletingDestructor, 0}, {&vel_GLAPISaveGame_GetSaveGameSize, 0}, {&vel_GLAPIFamily_GetEntryCount10, 0}, {nullptr, 0x820AC360u}, {&vel_GLAPI3DS_GetDescriptor, 0}, {&vel_GLAPIFamily_GetDefaultFunction, 0}};
}  // namespace

KILN_IMAGE_CLASS_TABLE("GLAPIGameObj", 0x82068238, kFamilySlotsGameObj);
KILN_IMAGE_CLASS_TABLE("GLAPIDebug", 0x82068098, kFamilySlotsDebug);
KILN_IMAGE_CLASS_TABLE("GLAPIInput", 0x82068250, kFamilySlotsInput);
KILN_IMAGE_CLASS_TABLE("GLAPILogic", 0x82068268, kFamilySlotsLogic);
KILN_IMAGE_CLASS_TABLE("GLAPIHUD", 0x82068280, kFamilySlotsHUD);
KILN_IMAGE_CLASS_TABLE("GLAPICamera", 0x82068298, kFamilySlotsCamera);
KILN_IMAGE_CLASS_TABLE("GLAPIPhysic", 0x820682B0, kFamilySlotsPhysic);
KILN_IMAGE_CLASS_TABLE("GLAPIAudio", 0x820682C8, kFamilySlotsAudio);
KILN_IMAGE_CLASS_TABLE("GLAPI3dObj", 0x820682E0, kFamilySlots3dObj);
KILN_IMAGE_CLASS_TABLE("GLAPIUtil", 0x820682F8, kFamilySlotsUtil);
KILN_IMAGE_CLASS_TABLE("GLAPIString", 0x82068310, kFamilySlotsString);
KILN_IMAGE_CLASS_TABLE("GLAPIEmitter", 0x82068328, kFamilySlotsEmitter);
KILN_IMAGE_CLASS_TABLE("GLAPIPackage", 0x82068340, kFamilySlotsPackage);
KILN_IMAGE_CLASS_TABLE("GLAPIEnvironment", 0x82068358, kFamilySlotsEnvironment);
KILN_IMAGE_CLASS_TABLE("GLAPINavMesh", 0x82068370, kFamilySlotsNavMesh);
KILN_IMAGE_CLASS_TABLE("GLAPIResource", 0x820683E8, kFamilySlotsResource);
KILN_IMAGE_CLASS_TABLE("GLAPIEngine", 0x82068220, kFamilySlotsEngine);
KILN_IMAGE_CLASS_TABLE("GLAPIWindows", 0x82068388, kFamilySlotsWindows);
KILN_IMAGE_CLASS_TABLE("GLAPIWII", 0x820683A0, kFamilySlotsWII);
KILN_IMAGE_CLASS_TABLE("GLAPIXBOX360", 0x820683B8, kFamilySlotsXBOX360);
KILN_IMAGE_CLASS_TABLE("GLAPIGraphics", 0x82068400, kFamilySlotsGraphics);
KILN_IMAGE_CLASS_TABLE("GLAPILight", 0x82068418, kFamilySlotsLight);
KILN_IMAGE_CLASS_TABLE("GLAPISaveGame", 0x82068430, kFamilySlotsSaveGame);
KILN_IMAGE_CLASS_TABLE("GLAPIMovie", 0x820681F0, kFamilySlotsMovie);
KILN_IMAGE_CLASS_TABLE("GLAPINetwork", 0x82068448, kFamilySlotsNetwork);
KILN_IMAGE_CLASS_TABLE("GLAPIOnline", 0x82068460, kFamilySlotsOnline);
KILN_IMAGE_CLASS_TABLE("GLAPIBSpline", 0x82068478, kFamilySlotsBSpline);
KILN_IMAGE_CLASS_TABLE("GLAPIZone", 0x82068490, kFamilySlotsZone);
KILN_IMAGE_CLASS_TABLE("GLAPICurve", 0x820684A8, kFamilySlotsCurve);
KILN_IMAGE_CLASS_TABLE("GLAPISoftBody", 0x820684C0, kFamilySlotsSoftBody);
KILN_IMAGE_CLASS_TABLE("GLAPIMoveRecognition", 0x820684D8, kFamilySlotsMoveRecognition);
KILN_IMAGE_CLASS_TABLE("GLAPIAnimation", 0x82068208, kFamilySlotsAnimation);
KILN_IMAGE_CLASS_TABLE("GLAPIDataMining", 0x820684F0, kFamilySlotsDataMining);
KILN_IMAGE_CLASS_TABLE("GLAPIContent", 0x82068508, kFamilySlotsContent);
KILN_IMAGE_CLASS_TABLE("GLAPIPS3", 0x820683D0, kFamilySlotsPS3);
KILN_IMAGE_CLASS_TABLE("GLAPICutscene", 0x82068520, kFamilySlotsCutscene);
KILN_IMAGE_CLASS_TABLE("GLAPI3DS", 0x82068538, kFamilySlots3DS);
