// The engine's own copy of the command line, split into arguments in place,
// and the query for the image's one command-line option.
#include <algorithm>
#include <cstring>

#include "base/record.h"
#include "engine/engine.h"
#include "engine/engine_code.h"
#include "memory/memory_manager.h"
#include "vel/guest_call.h"
#include "xdk/xdk.h"
#include "xdk/xdk_system.h"


namespace {

constexpr uint32_t kOptionName = 0x8206985Cu;
// The callers' value buffers are 256 bytes; a longer value is cut there
// rather than written past the buffer.
constexpr uint32_t kOptionValueLimit = 255;

uint8_t Byte(uint8_t* base, uint32_t address) { return *kiln::memory::Translate(base, address); }

// The C runtime's white-space class: space and \t \n \v \f \r.
bool IsSpace(uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

uint32_t GuestLength(uint8_t* base, uint32_t address) {
  uint32_t n = 0;
  while (Byte(base, address + n) != 0) ++n;
  return n;
}

}  // namespace

KILN_IMAGE_STRING("command-line option name", kOptionName, "dll");

KILN_GUEST_FUNCTION(vel_Engine_QueryFileCount, 0x822269F8) {
  uint32_t vector = ctx.r3.u32;
  uint32_t p = Load32(base, engine::kCommandLineCopy);
  uint32_t n = 0;
  while (p != 0) {
    while (Byte(base, p) != 0 && IsSpace(Byte(base, p))) ++p;
    if (Byte(base, p) == 0) break;
    uint32_t end;
    if (Byte(base, p) == '"') {
      ++p;
      if (Byte(base, p) == 0) break;  // a quote just before the end gives no token
      if (vector) Store32(base, vector + 4 * n, p);
      ++n;
      end = p;
      while (Byte(base, end) != 0 && Byte(base, end) != '"') ++end;
    } else {
      if (vector) Store32(base, vector + 4 * n, p);
      ++n;
      end = p;
      while (Byte(base, end) != 0 && !IsSpace(Byte(base, end))) ++end;
    }
    if (Byte(base, end) == 0) break;
    if (vector) *kiln::memory::Translate(base, end) = 0;
    p = end + 1;
  }
  if (vector) Store32(base, vector + 4 * n, 0);
  ctx.r3.u64 = n;
}

KILN_GUEST_FUNCTION(Engine_InitCommandLine, 0x82226B38) {
  ctx.r3.u64 = 0;
  uint32_t line = Call<uint32_t>(&xdk::GetCommandLineA, ctx, base);
  if (line == 0) return;
  uint32_t length = GuestLength(base, line);
  uint32_t copy = vel::memory::Alloc(ctx, base, length + 1, 16, vel::memory::kHeapIdFromTag);
  Store32(base, engine::kCommandLineCopy, copy);
  if (copy == 0) return;
  std::memmove(kiln::memory::Translate(base, copy), kiln::memory::Translate(base, line), length + 1);
  uint32_t count = Call<uint32_t>(&vel_Engine_QueryFileCount, ctx, base, 0u);
  Store32(base, engine::kArgCount, count);
  if (count == 0) {
    ctx.r3.u64 = 0;
    return;
  }
  uint32_t slots = count + 1;
  uint32_t bytes = (slots & 0xC0000000u) ? 0xFFFFFFFFu : slots * 4;
  uint32_t vector = vel::memory::Alloc(ctx, base, bytes, 16, vel::memory::kHeapIdFromTag);
  Store32(base, engine::kArgVector, vector);
  if (vector == 0) {
    ctx.r3.u64 = 0;
    return;
  }
  Call(&vel_Engine_QueryFileCount, ctx, base, vector);
  ctx.r3.u64 = 1;
}

KILN_GUEST_FUNCTION(vel_Engine_GetCommandLineOption, 0x82226C48) {
  uint32_t buffer = ctx.r3.u32;
  uint32_t vector = Load32(base, engine::kArgVector), count = Load32(base, engine::kArgCount);
  ctx.r3.u64 = 0;
  if (vector == 0 || count <= 1) return;
  uint32_t name_length = GuestLength(base, kOptionName);
  for (uint32_t i = 1; i < count; ++i) {
    uint32_t arg = Load32(base, vector + 4 * i);
    if (Byte(base, arg) != '-') continue;
    if (std::memcmp(kiln::memory::Translate(base, arg + 1), kiln::memory::Translate(base, kOptionName),
                    name_length + 1) != 0)
      continue;
    if (buffer != 0 && i + 1 < count) {
      uint32_t value = Load32(base, vector + 4 * (i + 1));
      uint32_t n = std::min(GuestLength(base, value), kOptionValueLimit);
      std::memmove(kiln::memory::Translate(base, buffer), kiln::memory::Translate(base, value), n);
      *kiln::memory::Translate(base, buffer + n) = 0;
    }
    ctx.r3.u64 = 1;
    return;
  }
}
