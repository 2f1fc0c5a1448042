// BUStream: the engine's buffered big-endian byte stream, its file stream
// (two 32 KiB halves read ahead with overlapped requests) and its memory
// stream (a list of chunks that grows when written past its end).
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiln/guest_function.h"
#include "vel/be.h"

struct BUStream {
  vel::be<uint32_t> vtable;
  uint8_t pad4[4];
  vel::be<uint64_t> size;       // bytes known to be in the stream
  vel::be<uint64_t> windowPos;  // stream position of the window's first byte
  vel::be<uint32_t> window;     // 0 while a file stream has no data yet
  vel::be<uint32_t> end;        // valid bytes in the window
  vel::be<uint32_t> pos;        // position in the window
  vel::be<uint16_t> mode;       // 0 closed, 1 read, 2 write, 3 both; bit 1 writing
  vel::be<uint16_t> textMode;
  vel::be<uint32_t> sizeTracking;
  uint8_t failed;
  uint8_t pad45[3];
};
static_assert(sizeof(BUStream) == 48);
static_assert(offsetof(BUStream, size) == 8);
static_assert(offsetof(BUStream, windowPos) == 16);
static_assert(offsetof(BUStream, window) == 24);
static_assert(offsetof(BUStream, end) == 28);
static_assert(offsetof(BUStream, pos) == 32);
static_assert(offsetof(BUStream, mode) == 36);
static_assert(offsetof(BUStream, textMode) == 38);
static_assert(offsetof(BUStream, sizeTracking) == 40);
static_assert(offsetof(BUStream, failed) == 44);

// The overlapped request record of one half; `context` holds the stream.
struct BUFileRequest {
  vel::be<uint32_t> internal;
  vel::be<uint32_t> internalHigh;
  vel::be<uint32_t> offset;
  vel::be<uint32_t> offsetHigh;
  vel::be<uint32_t> context;
};
static_assert(sizeof(BUFileRequest) == 20);

struct BUFileStream {
  BUStream base;
  uint8_t unused48;
  uint8_t pad49[7];
  vel::be<uint32_t> rawBuffer;  // 0x11000 bytes
  vel::be<uint32_t> half[2];    // 4096-aligned, 0x8000 apart
  vel::be<uint32_t> halfIndex;
  vel::be<uint32_t> handle;
  vel::be<uint32_t> requestState[2];  // 0 idle, 1 read, 2 write, 4 failed
  BUFileRequest request[2];
  uint8_t pad124[4];
  vel::be<uint64_t> waitTotal;
  vel::be<uint64_t> waitStart;
  vel::be<uint32_t> waitFlags;  // bit 0 running
  uint8_t pad148[4];
  vel::be<uint64_t> lastWait;
  vel::be<uint64_t> lastWaitStart;
};
static_assert(sizeof(BUFileStream) == 168);
static_assert(offsetof(BUFileStream, rawBuffer) == 56);
static_assert(offsetof(BUFileStream, half) == 60);
static_assert(offsetof(BUFileStream, halfIndex) == 68);
static_assert(offsetof(BUFileStream, handle) == 72);
static_assert(offsetof(BUFileStream, requestState) == 76);
static_assert(offsetof(BUFileStream, request) == 84);
static_assert(offsetof(BUFileStream, waitTotal) == 128);
static_assert(offsetof(BUFileStream, waitFlags) == 144);
static_assert(offsetof(BUFileStream, lastWait) == 152);
static_assert(offsetof(BUFileStream, lastWaitStart) == 160);

struct BUMemChunk {
  vel::be<uint32_t> data;
  vel::be<uint32_t> next;
  vel::be<uint32_t> size;
};
static_assert(sizeof(BUMemChunk) == 12);

struct BUMemStream {
  BUStream base;
  vel::be<uint32_t> firstChunk;
  vel::be<uint32_t> currentChunk;
  vel::be<uint32_t> word56;
  vel::be<uint32_t> chunkSize;
  uint8_t owning;  // owns its chunk data and grows
  uint8_t pad65[3];
};
static_assert(offsetof(BUMemStream, firstChunk) == 48);
static_assert(offsetof(BUMemStream, chunkSize) == 60);
static_assert(offsetof(BUMemStream, owning) == 64);

namespace vel::stream {
inline constexpr uint32_t kStreamTable = 0x820680C8u;
inline constexpr uint32_t kFileStreamTable = 0x820680E8u;
inline constexpr uint32_t kMemStreamTable = 0x8206916Cu;
inline constexpr uint32_t kFailHookWord = 0x823A962Cu;
inline constexpr uint32_t kDriveMappings = 0x823A9640u;  // 26 words, A to Z
inline constexpr uint32_t kDefaultRootFormat = 0x8202C5D4u;
inline constexpr uint32_t kHalfSize = 0x8000;
inline constexpr uint32_t kFileBufferSize = 0x11000;
// Virtual slots (index in the table).
inline constexpr uint32_t kSlotUpdateBuf = 2;
inline constexpr uint32_t kSlotFlushBuf = 3;
inline constexpr uint32_t kSlotSetPos = 4;
inline constexpr uint32_t kSlotReadNotInline = 7;
// Guest routines of neighbouring subsystems this layer calls.
inline constexpr uint32_t kAllocSaveGameData = 0x820D7228u;  // engine global allocation (size)
inline constexpr uint32_t kRead16 = 0x8210A7A0u;             // vel_BUStream_Read16 (stream)
inline constexpr uint32_t kStreamSetPos = 0x82119B98u;       // vel_BUStream_SetPos (stream, pos, origin)
inline constexpr uint32_t kMemStreamFreeChunks = 0x8216B808u;
inline constexpr uint32_t kPathLimit = 4096;
}  // namespace vel::stream

// Base class.
KILN_GUEST_DECLARE(vel_BUStream_Read);              // (s, dest, count) -> count
KILN_GUEST_DECLARE(vel_BUStream_Read32);            // (s) -> value
KILN_GUEST_DECLARE(vel_BUStream_Write);             // (s, src, count) -> count
KILN_GUEST_DECLARE(vel_BUStream_Fail);              // (s) -> failed flag
KILN_GUEST_DECLARE(vel_BUStream_BUStream_dtor);     // (s)
KILN_GUEST_DECLARE(vel_BUStream_SetPos);            // (s, position u64, origin 0 absolute / 1 relative) -> position u64
KILN_GUEST_DECLARE(vel_BUStream_DeletingDtor);      // (s, flags)
KILN_GUEST_DECLARE(vel_BUStream_ReadInt8BufEnd);    // (s) -> byte
KILN_GUEST_DECLARE(vel_BUStream_ReadInt16BufEnd);   // (s) -> value
KILN_GUEST_DECLARE(vel_BUStream_ReadInt32BufEnd);   // (s) -> value
KILN_GUEST_DECLARE(vel_BUStream_ReadNotInline);     // (s, dest, count) -> copied
KILN_GUEST_DECLARE(vel_BUStream_ReadText);          // (s, dest, count) -> stored
KILN_GUEST_DECLARE(vel_BUStream_Write8NotInline);   // (s, byte)
KILN_GUEST_DECLARE(vel_BUStream_WriteNotInline);    // (s, src, count) -> written
KILN_GUEST_DECLARE(vel_BUStream_WriteText);         // (s, src, count) -> written
// File stream.
KILN_GUEST_DECLARE(vel_BUFileStream_Open);                // (s, path, mode) -> 1/0
KILN_GUEST_DECLARE(vel_BUFileStream_UpdateBuf);           // (s, flag)
KILN_GUEST_DECLARE(vel_BUFileStream_SetPos);              // (s, pos64) -> pos64
KILN_GUEST_DECLARE(vel_BUFileStream_FlushBuf);            // (s, flag)
KILN_GUEST_DECLARE(vel_BUFileStream_Close);               // (s)
KILN_GUEST_DECLARE(vel_BUFileStream_BUFileStream_dtor);   // (s)
KILN_GUEST_DECLARE(vel_BUFileStream_DeletingDtor);        // (s, flags)
KILN_GUEST_DECLARE(vel_BUFileStream_IoCompletion);        // (error, bytes, request)
KILN_GUEST_DECLARE(vel_BUFileStream_OnRequestDone);       // (s, error, bytes, request)
KILN_GUEST_DECLARE(vel_BUFileStream_TranslatePath);       // (dest, src)
KILN_GUEST_DECLARE(vel_BUFileStream_SetDriveMapping);     // (letter, path)
KILN_GUEST_DECLARE(vel_BUFileStream_FreeDriveMappings);   // ()
// Memory stream.
KILN_GUEST_DECLARE(vel_BUMemStream_UpdateBuf);  // (s, flag)
KILN_GUEST_DECLARE(vel_BUMemStream_FlushBuf);   // (s, flag)
KILN_GUEST_DECLARE(vel_BUMemStream_SetPos);     // (s, pos) -> pos
KILN_GUEST_DECLARE(vel_BUMemStream_Close);      // (s)
