// Content packages, storage devices, the utility drive and the online
// services of the development kit, over the runtime's content devices
// (kiln/content.h). Every call given an overlapped record (XOVERLAPPED,
// xdk/overlapped.h) completes it before returning and answers 997.
#pragma once

#include "kiln/guest_function.h"

namespace xdk {

inline constexpr uint32_t kContentDataSize = 308;
inline constexpr uint32_t kCrossTitleItemSize = 312;
inline constexpr uint32_t kErrorFunctionFailed = 1627;

KILN_GUEST_DECLARE(XContentCreate);                      // (user, root, data, flags, disposition out, license out, overlapped)
KILN_GUEST_DECLARE(XContentCreateEx);                    // (... license out, cache size, content size, overlapped)
KILN_GUEST_DECLARE(XContentClose);                       // (root, overlapped)
KILN_GUEST_DECLARE(XamContentClose);                     // (root, overlapped)
KILN_GUEST_DECLARE(XContentDelete);                      // (user, data, overlapped)
KILN_GUEST_DECLARE(XContentGetCreator);                  // (user, data, is creator out, creator out, overlapped)
KILN_GUEST_DECLARE(XContentCreateEnumerator);            // (user, device, type, flags, items, size out, handle out)
KILN_GUEST_DECLARE(XamContentCreateEnumerator);          // same arguments
KILN_GUEST_DECLARE(XEnumerate);                          // (handle, buffer, size, items out, overlapped)
KILN_GUEST_DECLARE(XContentCreateCrossTitleEnumerator);  // (user, device, type, flags, items, size out, handle out)
KILN_GUEST_DECLARE(XEnumerateCrossTitle);                // (handle, buffer, size, items out, overlapped)
KILN_GUEST_DECLARE(XContentGetDeviceData);               // (device, XDEVICE_DATA out) -> 0 or 1167
KILN_GUEST_DECLARE(XShowDeviceSelectorUI);               // (user, type, flags, bytes, device out, overlapped)
KILN_GUEST_DECLARE(XContentCalculateSize);               // (bytes, folders) -> bytes on the device
KILN_GUEST_DECLARE(XGetOverlappedResult);                // (overlapped, length out, wait) -> result
KILN_GUEST_DECLARE(XGetOverlappedExtendedError);         // (overlapped) -> extended error
KILN_GUEST_DECLARE(XMountUtilityDrive);                  // (format clean, cluster bytes, file cache bytes) -> 0/error
KILN_GUEST_DECLARE(XFlushUtilityDrive);                  // () -> 0/error
KILN_GUEST_DECLARE(GetDiskFreeSpaceExA);                 // (path, free to caller, total, free) -> 1/0
// Online services (none here): each fails at once.
KILN_GUEST_DECLARE(XMarketplaceCreateOfferEnumerator);
KILN_GUEST_DECLARE(XStorageEnumerate);
KILN_GUEST_DECLARE(XStorageBuildServerPath);
KILN_GUEST_DECLARE(XStorageDownloadToMemory);

}  // namespace xdk
