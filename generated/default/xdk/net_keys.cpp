// Socket-layer start-up and the session keys of a hosted game.
#include <cstdint>
#include <cstring>

#if defined(__APPLE__)
#include <stdlib.h>
#else
#include <sys/random.h>
#endif

#include "kiln/guest_memory.h"
#include "xdk/xdk_system.h"

namespace xdk {

namespace {

// Fills `n` bytes from the operating system's random source.
bool FillFromSystemRandom(uint8_t* out, size_t n) {
#if defined(__APPLE__)
  arc4random_buf(out, n);
  return true;
#else
  size_t done = 0;
  while (done < n) {
    const ssize_t got = getrandom(out + done, n - done, 0);
    if (got <= 0) return false;
    done += size_t(got);
  }
  return true;
#endif
}

}  // namespace

// int WSAStartup(WORD version, WSADATA* data): the host's sockets need no
// start-up; success.
KILN_GUEST_FUNCTION(WSAStartup, 0) { ctx.r3.u64 = 0; }

// INT XNetCreateKey(XNKID* key_id, XNKEY* key_exchange_key): 8 and 16 random
// bytes for a new session; 0 on success. The key is never logged.
KILN_GUEST_FUNCTION(XNetCreateKey, 0) {
  const uint32_t id_out = ctx.r3.u32, key_out = ctx.r4.u32;
  uint8_t bytes[24];
  if (id_out == 0 || key_out == 0 || !FillFromSystemRandom(bytes, sizeof bytes)) {
    ctx.r3.u64 = kXNetCreateKeyFailed;
    return;
  }
  std::memcpy(kiln::memory::Translate(base, id_out), bytes, 8);
  std::memcpy(kiln::memory::Translate(base, key_out), bytes + 8, 16);
  std::memset(bytes, 0, sizeof bytes);
  ctx.r3.u64 = 0;
}

}  // namespace xdk
