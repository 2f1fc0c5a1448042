// Class tables, constructors and destructors of the resource types that the
// factory creates, and the discardable-data intermediate class.
#pragma once

#include <cstddef>
#include <cstdint>

#include "files/resources/resource.h"
#include "kiln/guest_function.h"
#include "vel/be.h"

// RZAudioData (class 0x8206903C) and the audio sample (116 bytes).
struct RZAudioSample {
  RZResource base;
  vel::be<uint32_t> dataWord;       // +76
  vel::be<uint32_t> languageWord;   // +80
  vel::be<int32_t> languageSlot;    // +84, -1 none
  vel::be<uint32_t> tableBlock;     // +88
  vel::be<uint32_t> fixedBlock;     // +92: the table block once its tables are fixed up
  vel::be<uint32_t> sampleRecord;   // +96: 68-byte record, its +4 a block of its own
  vel::be<uint32_t> descriptor[4];  // +100: {byte size, count words k, 2 more}
};
static_assert(sizeof(RZAudioSample) == 116);
static_assert(offsetof(RZAudioSample, languageWord) == 80);
static_assert(offsetof(RZAudioSample, languageSlot) == 84);
static_assert(offsetof(RZAudioSample, tableBlock) == 88);
static_assert(offsetof(RZAudioSample, fixedBlock) == 92);
static_assert(offsetof(RZAudioSample, sampleRecord) == 96);
static_assert(offsetof(RZAudioSample, descriptor) == 100);

// An array header {pointer, count, capacity, flags bit 0: owns its block}.
struct RZArrayHeader {
  vel::be<uint32_t> data;
  vel::be<uint16_t> count;
  vel::be<uint16_t> capacity;
  vel::be<uint32_t> flags;
};
static_assert(sizeof(RZArrayHeader) == 12);

// Factory type 23: the array headers its destructor frees (A at 92, B at 104).
struct RZResourceType23 {
  RZResource base;
  vel::be<uint32_t> counts[3];  // +76
  vel::be<uint32_t> block;      // +88
  RZArrayHeader a;              // +92
  RZArrayHeader b;              // +104
  vel::be<uint32_t> tables[4];  // +116
};
static_assert(sizeof(RZResourceType23) == 132);
static_assert(offsetof(RZResourceType23, a) == 92);
static_assert(offsetof(RZResourceType23, b) == 104);

// Factory type 27 (84 bytes from the heap): a data word and a data block.
struct RZResourceType27 {
  RZResource base;
  vel::be<uint32_t> dataWord;   // +76
  vel::be<uint32_t> dataBlock;  // +80
};
static_assert(sizeof(RZResourceType27) == 84);

namespace vel::resource_types {

// Class tables (guest addresses in the image).
inline constexpr uint32_t kDiscardableClass = 0x82069070u;
inline constexpr uint32_t kAudioDataClass = 0x8206903Cu;
inline constexpr uint32_t kAudioSampleBaseClass = 0x820694C0u;
inline constexpr uint32_t kAudioSampleClass = 0x82069008u;
inline constexpr uint32_t kType0Class = 0x820693C4u, kType0BaseClass = 0x82069280u;
inline constexpr uint32_t kPhysicsDataClass = 0x82069258u;
inline constexpr uint32_t kModelClass = 0x820691E8u, kGeometryClass = 0x82069414u;
inline constexpr uint32_t kTextureClass = 0x82069390u;
inline constexpr uint32_t kHAnimClass = 0x82069220u;
inline constexpr uint32_t kSplineClass = 0x820690D0u;
inline constexpr uint32_t kFontClass = 0x8206918Cu;
inline constexpr uint32_t kParticleTypeClass = 0x82069448u;
inline constexpr uint32_t kSoundEventClass = 0x82068FC8u;
inline constexpr uint32_t kSoundTypeClass = 0x82068F74u;
inline constexpr uint32_t kAudioCueClass = 0x820690A4u;
inline constexpr uint32_t kAudioCategoryClass = 0x82068F4Cu;
inline constexpr uint32_t kMotionTrailClass = 0x820692A8u;
inline constexpr uint32_t kAudioSnapshotClass = 0x820692D0u;
inline constexpr uint32_t kAudioReverbClass = 0x82068FA0u;
inline constexpr uint32_t kInstanceClass = 0x82068EFCu;
inline constexpr uint32_t kType23Class = 0x82069470u;
inline constexpr uint32_t kTextStyleClass = 0x820693ECu;
inline constexpr uint32_t kHashedTableClass = 0x82068F24u;
inline constexpr uint32_t kCurveClass = 0x82069104u;
inline constexpr uint32_t kType27Class = 0x82069498u;

// The engine's single-precision 0.0 and 1.0.
inline constexpr uint32_t kZeroConstant = 0x82067AC0u, kOneConstant = 0x82067AB4u;

// Factory types whose resources take the library entry's data word (ids below 30).
inline constexpr uint32_t kDataWordTypeMask = 0x20004878u;

// Routines of other subsystems the factory and destructors reach.
inline constexpr uint32_t kCutsceneConstruct = 0x82167D38u;  // (object, name CRC)
inline constexpr uint32_t kType23Alloc = 0x82161DC8u;        // () -> element, heap tag 0 pushed inside
inline constexpr const char* kType23ConstructName = "vel_RZResourceType23_Construct";  // (object, name CRC)

}  // namespace vel::resource_types

KILN_GUEST_DECLARE(vel_RZResourceType0_Construct);               // (object, name CRC)
KILN_GUEST_DECLARE(vel_RZPhysicsData_Construct);                 // (object, name CRC)
KILN_GUEST_DECLARE(vel_ModelResource_Construct);                 // (object, name CRC)
KILN_GUEST_DECLARE(vel_RZResource_TypeTakesDataWord);            // (factory type) -> 1/0
KILN_GUEST_DECLARE(vel_RZResourceType27_Delete);                 // (resource, flags) -> resource
KILN_GUEST_DECLARE(vel_RZResourceType23_Delete);                 // (resource, flags) -> resource
KILN_GUEST_DECLARE(vel_RZResourceType23_Destroy);                // (resource)
KILN_GUEST_DECLARE(vel_RZResource_FreeDataBlock);                // (resource)
KILN_GUEST_DECLARE(vel_RZAudioSample_UnloadData);                // (sample) -> 1/0
KILN_GUEST_DECLARE(vel_RZDiscardableResource_DeletingDestruct);  // (resource, flags)
KILN_GUEST_DECLARE(vel_RZDiscardableResource_NeedsUnload);       // (resource) -> 1/0
KILN_GUEST_DECLARE(vel_RZDiscardableResource_NeedsLoad);         // (resource) -> 1/0
KILN_GUEST_DECLARE(vel_RZAudioData_Destruct);                    // (resource)
KILN_GUEST_DECLARE(vel_RZAudioData_ReadTableBlock);              // (resource, descriptor, stream) -> address
