// libFuzzer target: the utility-drive cache index loader on arbitrary index
// and bitmap files (the first two input bytes give the index file's length,
// the rest of the input after it is the bitmap file). Whatever the files
// hold, the loader answers 0, 1 or 2 and reads nothing past them.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "files/files/files.h"
#include "fuzz_support.h"
#include "kiln/vfs.h"
#include "memory/pool_row.h"

namespace {

struct CacheFuzz {
  tavel::fuzz::Environment env;
  std::filesystem::path dir;
  uint32_t buffers = 0;
  CacheFuzz() {
    for (const auto* row : {&vel::files::kJobPool, &vel::files::kDiskFilePool, &vel::files::kCachedFilePool}) {
      auto* p = vel::base::Rec<vel::memory::BUPool>(env.base(), row->descriptor);
      std::memset(static_cast<void*>(&p->lock), 0, sizeof(p->lock));
      p->lock.spinCount = 4000;
    }
    vel::files::StartPools(env.ctx(), env.base());
    vel::files::LayOutFileClasses(env.ctx(), env.base());
    dir = std::filesystem::temp_directory_path() / ("tavel_cache_fuzz_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    kiln::vfs::Mount("z", dir);
    buffers = env.Alloc(2 * 260);
  }
};

void Write(const std::filesystem::path& p, const uint8_t* data, size_t n) {
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), std::streamsize(n));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CacheFuzz* f = new CacheFuzz();
  size_t index_size = size >= 2 ? (size_t(data[0]) << 8 | data[1]) : 0;
  const uint8_t* rest = size >= 2 ? data + 2 : data;
  size_t left = size >= 2 ? size - 2 : 0;
  index_size = std::min(index_size, left);
  Write(f->dir / "cache.idx", rest, index_size);
  Write(f->dir / "cache.bmp", rest + index_size, left - index_size);
  uint32_t r = f->env.Run<uint32_t>(&vel_STCache_LoadCatalogue, vel::files::kFileMgr, f->buffers, f->buffers + 260);
  if (r > 2) __builtin_trap();
  // The loaded index is dropped again (its blocks go back to the heap).
  auto* m = vel::mem::at<STFileMgr>(vel::files::kFileMgr);
  if (r == 0 && m->cacheIndex != 0) {
    for (uint32_t i = 0; i < m->cacheIndexCount; ++i) {
      uint32_t e = f->env.Load<uint32_t>(m->cacheIndex + 4 * i);
      vel::memory::FreeUser(f->env.ctx(), f->env.base(), f->env.Load<uint32_t>(e + 264));
      vel::memory::FreeUser(f->env.ctx(), f->env.base(), f->env.Load<uint32_t>(e + 268));
      vel::memory::FreeUser(f->env.ctx(), f->env.base(), e);
    }
    vel::memory::FreeUser(f->env.ctx(), f->env.base(), m->cacheIndex);
    m->cacheIndex = 0;
    m->cacheIndexCount = 0;
  }
  return 0;
}
