// Downloadable content: the content manager (guest 0x8249BCE0), its
// content and offer records and the events it sends its listener.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiln/guest_function.h"
#include "vel/be.h"

// One file of a mounted content package that names a game package.
struct DLCFileEntry {
  vel::be<uint32_t> packageIndex;  // the big-endian word at byte 24 of the file
  char path[256];
  char name[128];
};
static_assert(sizeof(DLCFileEntry) == 388);

// A content record (installed content or an offer; 2452 bytes).
struct DLCContentRecord {
  vel::be<uint32_t> files[64];
  vel::be<uint32_t> fileCount;
  vel::be<uint32_t> track[11];  // the audio track description
  vel::be<uint16_t> displayName[1024];
  vel::be<uint32_t> flags;       // 0x1 present, 0x2 mounted, 0x4 installed / offer marked
  vel::be<uint32_t> mountState;  // 0 idle, 1 mount requested, 2 unmount requested
  vel::be<uint32_t> result;
  vel::be<uint32_t> index;   // numbers the content's root name
  vel::be<uint32_t> device;
  uint8_t overlapped[20];   // the system request of the mount and unmount
  vel::be<uint32_t> issued;  // +0x958: 1 mount issued, 2 close issued
  uint8_t overlappedTail[4];
  char fileName[42];
  uint8_t pad98A[2];
  vel::be<uint32_t> fileNameLength;
  uint8_t mounted;
  uint8_t readThroughMemory;
  uint8_t pad992[2];
};
static_assert(offsetof(DLCContentRecord, fileCount) == 0x100);
static_assert(offsetof(DLCContentRecord, track) == 0x104);
static_assert(offsetof(DLCContentRecord, displayName) == 0x130);
static_assert(offsetof(DLCContentRecord, flags) == 0x930);
static_assert(offsetof(DLCContentRecord, mountState) == 0x934);
static_assert(offsetof(DLCContentRecord, result) == 0x938);
static_assert(offsetof(DLCContentRecord, index) == 0x93C);
static_assert(offsetof(DLCContentRecord, device) == 0x940);
static_assert(offsetof(DLCContentRecord, overlapped) == 0x944);
static_assert(offsetof(DLCContentRecord, issued) == 0x958);
static_assert(offsetof(DLCContentRecord, fileName) == 0x960);
static_assert(offsetof(DLCContentRecord, fileNameLength) == 0x98C);
static_assert(offsetof(DLCContentRecord, mounted) == 0x990);
static_assert(offsetof(DLCContentRecord, readThroughMemory) == 0x991);
static_assert(sizeof(DLCContentRecord) == 2452);

// The content manager (guest 0x8249BCE0).
struct DLCContentMgr {
  vel::be<uint32_t> contentCount;  // at most 32
  vel::be<uint32_t> offerCount;    // at most 32
  vel::be<uint32_t> content[32];
  vel::be<uint32_t> offers[32];
  vel::be<uint32_t> fetchedIndex;  // 0xFFFF when none
  vel::be<uint32_t> fetchedSize;
  vel::be<uint32_t> fetchBuffer;
  vel::be<uint32_t> state;  // 0 idle, 1 prune, 2 installed, 3 offers, 4 fetch, 5 release the fetch
  vel::be<uint32_t> result;
  vel::be<uint32_t> listener;
  vel::be<uint32_t> user;
  vel::be<uint32_t> requestContext;
};
static_assert(offsetof(DLCContentMgr, content) == 0x8);
static_assert(offsetof(DLCContentMgr, offers) == 0x88);
static_assert(offsetof(DLCContentMgr, fetchedIndex) == 0x108);
static_assert(offsetof(DLCContentMgr, state) == 0x114);
static_assert(offsetof(DLCContentMgr, listener) == 0x11C);
static_assert(offsetof(DLCContentMgr, requestContext) == 0x124);

// The online package fetch's request context: the system request, the
// download's result record (its first word receives the bytes downloaded),
// the storage enumeration's results and the server path of the file.
// Results as the development kit gives them: {+0 total, +4 returned, +8
// items}; an item begins with its storage size and installed size.
struct DLCFetchContext {
  uint8_t overlapped[28];
  vel::be<uint32_t> download[5];
  vel::be<uint32_t> results;
  vel::be<uint32_t> pathLength;  // in characters
  vel::be<uint16_t> path[260];
};

namespace vel::dlc {

inline constexpr uint32_t kMgr = 0x8249BCE0u;
// Per-user records (64 bytes each); bit 0x2 of the first word refuses requests.
inline constexpr uint32_t kUserRecords = 0x8249BF38u;
inline constexpr uint32_t kMaxRecords = 32, kMaxFiles = 64;
inline constexpr uint32_t kMarketplaceContent = 2;
inline constexpr uint32_t kPackageNames = 4096;

namespace flag {
inline constexpr uint32_t kPresent = 0x1, kMounted = 0x2, kInstalled = 0x4;
}
namespace event {
inline constexpr uint32_t kEnumerated = 111, kMountEnded = 112, kUnmountEnded = 113, kOffersEnded = 142,
                          kFetchEnded = 144, kFetchReleased = 145;
}

// Image strings: the content root name ("%d" of the record index), the
// search pattern and the full path of a root's files, the default package
// name, the name of a fetched package; the 4-character content path prefix
// is declared by the file layer.
inline constexpr uint32_t kRootNameFormat = 0x8206A65Cu;
inline constexpr uint32_t kSearchFormat = 0x8206A664u;
inline constexpr uint32_t kPathFormat = 0x8206A674u;
inline constexpr uint32_t kFetchedName = 0x8206A644u;
inline constexpr uint32_t kDefaultPackageName = 0x820610E3u;
// The package manager's neighbours, reached by guest address.
inline constexpr uint32_t kSetPackageName = 0x82221500u;  // (package index, name)
inline constexpr uint32_t kDescriptorTable = 0x824CCDF0u;  // 4096 descriptor pointers; mount flags at +0x94
// The engine's sign-in state of a user: 0 none, 1 local, 2 online.
inline constexpr uint32_t kSigninState = 0x821B2D38u;  // (user)
// The development kit's online offer calls in the image.
inline constexpr uint32_t kCreateOfferEnumerator = 0x82311CB8u;
inline constexpr uint32_t kOfferList = 0x8206A694u;
inline constexpr uint32_t kStorageEnumerate = 0x823115C0u;  // (user, path, start, items, bytes, results, overlapped)
inline constexpr uint32_t kFetchResultBytes = 1024;
inline constexpr uint32_t kFetchPathChars = 260;
inline constexpr uint32_t kNoMoreItems = 0x80070012u;

}  // namespace vel::dlc

KILN_GUEST_DECLARE(vel_DLCContent_InitRecord);      // (record, index, display name, file name, length)
KILN_GUEST_DECLARE(vel_DLCContent_Notify);          // (event, parameter block)
KILN_GUEST_DECLARE(vel_DLCContent_FindByPath);      // (path) -> record or 0
KILN_GUEST_DECLARE(vel_DLCContent_IsMounted);       // (record) -> 1 when mounted
KILN_GUEST_DECLARE(vel_DLCContent_ReadPackageList); // (record): the files naming packages
KILN_GUEST_DECLARE(vel_DLCContent_MountStep);       // (record)
KILN_GUEST_DECLARE(vel_DLCContent_UnmountStep);     // (record) -> 0 when nothing is pending
KILN_GUEST_DECLARE(vel_DLCContentMgr_Update);       // (): one step per frame
KILN_GUEST_DECLARE(vel_DLCContentMgr_EnumerateInstalled);  // ()
KILN_GUEST_DECLARE(vel_DLCContentMgr_EnumerateOffers);     // ()
KILN_GUEST_DECLARE(vel_DLCContentMgr_StartFetch);          // ()
KILN_GUEST_DECLARE(vel_DLCContentMgr_FetchStep);           // (): one frame of the fetch
KILN_GUEST_DECLARE(vel_DLCContentMgr_FinishFetch);         // (result, parameter block)
KILN_GUEST_DECLARE(vel_DLCContentMgr_FreeFetchContext);    // ()
KILN_GUEST_DECLARE(vel_DLCContentMgr_CheckDevices);        // ()
KILN_GUEST_DECLARE(vel_DLCContentMgr_Shutdown);            // ()

namespace vel::dlc {
// Frees a record and its list of package files.
void FreeRecord(PPCContext& ctx, uint8_t* base, uint32_t record);
// Sends an event with the two-word parameter block {first, second}.
void Tell(PPCContext& ctx, uint8_t* base, uint32_t event, uint32_t first, uint32_t second);
// Formats an image format with a record index (and a text) into a guest
// buffer of `limit` bytes; the result is cut to fit.
void FormatName(uint8_t* base, uint32_t format, uint32_t index, uint32_t text, uint32_t out, uint32_t limit);
}  // namespace vel::dlc
