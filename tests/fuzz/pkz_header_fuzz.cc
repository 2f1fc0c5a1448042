// libFuzzer target: the .pkz header and table parser and one page inflate
// on arbitrary bytes. The file layer's read routine serves the input, zero
// past its end.
#include <cstring>

#include "fuzz_support.h"
#include "memory/memory_manager.h"
#include "stream/bu_stream.h"
#include "stream/compressed_block.h"

namespace {

const uint8_t* g_data = nullptr;
size_t g_size = 0;

tavel::fuzz::Environment& Env() {
  static auto* env = [] {
    auto* e = new tavel::fuzz::Environment();
    e->Double(0x8E7F0000u, +[](PPCContext& c, uint8_t* b) {
      uint32_t buffer = c.r4.u32, count = c.r5.u32, offset = c.r6.u32;
      for (uint32_t i = 0; i < count; ++i) {
        uint64_t at = uint64_t(offset) + i;
        kiln::memory::Store<uint8_t>(b, buffer + i, at < g_size ? g_data[at] : 0);
      }
    });
    e->Double(vel::stream::kAllocSaveGameData,
              +[](PPCContext& c, uint8_t* b) { c.r3.u64 = vel::memory::Alloc(c, b, c.r3.u32); });
    return e;
  }();
  return *env;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& env = Env();
  g_data = data;
  g_size = size;
  static uint32_t reader = env.Alloc(sizeof(CompressedBlockReader));
  static uint32_t buffer = env.Alloc(0x8000);
  static uint32_t page = env.Alloc(0x8000);
  // The first input byte picks the buffer size the header must be completed from.
  uint32_t buffer_size = size ? 4u * (1u + data[0] % 64u) : 16u;
  std::memset(kiln::memory::Translate(env.base(), reader), 0, sizeof(CompressedBlockReader));
  env.StoreBytes(buffer, data, std::min<size_t>(size, buffer_size));
  uint32_t used = env.Run<uint32_t>(&CompressedBlock_ParseHeader, reader, buffer, buffer_size, 0u, 0x8E7F0000u);
  if (used != 0) {
    auto* r = vel::mem::at<CompressedBlockReader>(reader);
    // The output block holds the largest share the header allows here;
    // larger shares are left to the parser's own checks.
    static uint32_t out = env.Alloc((256u << 10) + 16);
    if (r->header.largestShare <= (256u << 10)) {
      r->output = out;
      size_t n = size > used ? std::min<size_t>(size - used, 0x8000) : 0;
      env.StoreBytes(page, data + used, n);
      env.Run<uint32_t>(&CompressedBlock_InflatePage, 0u, page, uint32_t(n), reader);
    }
    env.Run(&CompressedBlock_EndInflate, reader);
    vel::memory::FreeUser(env.ctx(), env.base(), r->shareTable);
    vel::memory::FreeUser(env.ctx(), env.base(), r->seekTable);
  }
  return 0;
}
