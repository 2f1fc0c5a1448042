// The mesh render data object: a loaded model's draw records and the vertex
// and index buffers they point into, read from the package's chunk stream.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/recursive_lock.h"
#include "kiln/guest_function.h"
#include "vel/be.h"

namespace vel::renderer {

inline constexpr uint32_t kMeshDataClass = 0x82068978u;
inline constexpr uint32_t kMeshDataInitialState = 15;
inline constexpr uint32_t kBufferHeaderBytes = 32;

struct GRMeshData {
  vel::be<uint32_t> classTable;         // +0x00
  uint8_t pad04[0x08];
  vel::be<uint32_t> argument;           // +0x0C
  vel::be<uint32_t> state;              // +0x10
  uint8_t pad14[0x14];
  vel::be<uint32_t> drawRecords;        // +0x28 76-byte records
  vel::be<uint32_t> drawRecordCount;    // +0x2C
  uint8_t pad30[0x08];
  vel::be<uint32_t> bindRecords;        // +0x38 140-byte records
  vel::be<uint32_t> bindRecordCount;    // +0x3C
  uint8_t pad40[0x08];
  vel::be<uint32_t> groups;             // +0x48
  vel::be<uint32_t> groupCount;         // +0x4C
  uint8_t pad50[0x04];
  vel::be<uint32_t> animEntryCount;     // +0x54
  uint8_t pad58[0x08];
  vel::be<uint32_t> loaded;             // +0x60
  uint8_t pad64[0x0C];
  vel::be<uint32_t> groupBytes;         // +0x70
  uint8_t pad74[0xD4];
  vel::be<uint32_t> animEntries;        // +0x148
  uint8_t pad14C[0x68];
  vel::be<uint32_t> vertexHeaders;      // +0x1B4
  vel::be<uint32_t> vertexData;         // +0x1B8
  vel::be<uint32_t> vertexSizes;        // +0x1BC
  vel::be<uint32_t> vertexBufferCount;  // +0x1C0
  vel::be<uint32_t> indexHeaders;       // +0x1C4
  vel::be<uint32_t> indexData;          // +0x1C8
  vel::be<uint32_t> indexCounts;        // +0x1CC
  vel::be<uint32_t> indexBufferCount;   // +0x1D0
  uint8_t singleHeader[32];             // +0x1D4 the graphics-memory vertex buffer's header
  vel::be<uint32_t> singleData;         // +0x1F4
  vel::be<uint32_t> singleBytes;        // +0x1F8
  BURecursiveLock lock;                 // +0x1FC
  vel::be<uint32_t> groupTable;         // +0x210
  vel::be<uint32_t> groupVersion;       // +0x214
  uint8_t flag218;                      // +0x218
  uint8_t pad219[0x17];
};
static_assert(offsetof(GRMeshData, drawRecords) == 0x28 && offsetof(GRMeshData, bindRecords) == 0x38);
static_assert(offsetof(GRMeshData, groups) == 0x48 && offsetof(GRMeshData, animEntryCount) == 0x54);
static_assert(offsetof(GRMeshData, loaded) == 0x60 && offsetof(GRMeshData, groupBytes) == 0x70);
static_assert(offsetof(GRMeshData, animEntries) == 0x148 && offsetof(GRMeshData, vertexHeaders) == 0x1B4);
static_assert(offsetof(GRMeshData, indexBufferCount) == 0x1D0 && offsetof(GRMeshData, singleHeader) == 0x1D4);
static_assert(offsetof(GRMeshData, singleData) == 0x1F4 && offsetof(GRMeshData, lock) == 0x1FC);
static_assert(offsetof(GRMeshData, groupTable) == 0x210 && offsetof(GRMeshData, flag218) == 0x218);
static_assert(sizeof(GRMeshData) == 560);

}  // namespace vel::renderer

KILN_GUEST_DECLARE(vel_GRMeshData_Construct);          // (object, argument)
KILN_GUEST_DECLARE(vel_GRMeshData_ReadVertexBuffer);   // (object, chunk, stream, number) -> 1 / 0 refused
KILN_GUEST_DECLARE(vel_GRMeshData_ReadIndexBuffer);    // (object, chunk, stream, number) -> 1 / 0 refused
KILN_GUEST_DECLARE(vel_GRMeshData_ReadVertexBuffers);  // (object, chunk, stream) -> 1 / 0 refused
KILN_GUEST_DECLARE(vel_GRMeshData_ReadIndexBuffers);   // (object, chunk, stream) -> 1 / 0 refused
KILN_GUEST_DECLARE(vel_GRMeshData_ReadChunk);           // (object, chunk, stream) -> 1 handled / 0
KILN_GUEST_DECLARE(vel_GRMeshData_ConvertDrawRecords);  // (object, chunk, stream) chunk 204 up to version 7
KILN_GUEST_DECLARE(vel_GRMeshData_ReadGroupRecords);    // (object, chunk, stream) chunk 206
KILN_GUEST_DECLARE(vel_GRMeshData_ConvertGroupRecords); // (object, chunk, stream) chunk 206 version 12
KILN_GUEST_DECLARE(vel_GRMeshData_LinkBuffers);        // (object)
KILN_GUEST_DECLARE(vel_GRMeshData_Update);             // (object, f1 elapsed seconds, enable)
KILN_GUEST_DECLARE(vel_GRMeshData_Destruct);           // (object)
KILN_GUEST_DECLARE(vel_GRMeshData_DestructAndFree);    // (object, flags) -> object
