// zlib's inflate interface as the game image calls it, over the host's zlib.
// The guest z_stream record (56 bytes, 32-bit fields, big-endian) is mirrored
// by a host stream that the record's `state` word names; the guest zalloc and
// zfree callbacks are kept in the record but the inflate state lives in host
// memory.
#pragma once

#include <cstddef>

#include "kiln/guest_function.h"
#include "vel/be.h"

struct GuestZStream {
  vel::be<uint32_t> nextIn;
  vel::be<uint32_t> availIn;
  vel::be<uint32_t> totalIn;
  vel::be<uint32_t> nextOut;
  vel::be<uint32_t> availOut;
  vel::be<uint32_t> totalOut;
  vel::be<uint32_t> msg;
  vel::be<uint32_t> state;
  vel::be<uint32_t> zalloc;
  vel::be<uint32_t> zfree;
  vel::be<uint32_t> opaque;
  vel::be<uint32_t> dataType;
  vel::be<uint32_t> adler;
  vel::be<uint32_t> reserved;
};
static_assert(sizeof(GuestZStream) == 56);
static_assert(offsetof(GuestZStream, state) == 28);
static_assert(offsetof(GuestZStream, adler) == 48);

namespace xdk {
KILN_GUEST_DECLARE(inflateInit_);  // (stream, version, record size) -> zlib result
KILN_GUEST_DECLARE(inflate);       // (stream, flush) -> zlib result
KILN_GUEST_DECLARE(inflateReset);  // (stream) -> zlib result
KILN_GUEST_DECLARE(inflateEnd);    // (stream) -> zlib result
}  // namespace xdk
