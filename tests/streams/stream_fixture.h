// Fixture for the stream, package, checksum and decoder tests: the engine's
// memory manager, stand-ins for the neighbours these routines call (the
// global allocation, the 16-bit inline read, the record pool's page source),
// and a temporary folder mounted as "game:".
#pragma once

#include <filesystem>
#include <fstream>
#include <vector>

#include "../engine_base/engine_fixture.h"
#include "kiln/vfs.h"
#include "stream/bu_stream.h"
#include "xdk/xdk_strings.h"

namespace tavel::test {

class StreamTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    MakeManager();
    Store<uint32_t>(vel::stream::kFailHookWord, 0);
    // The engine's operator new: engine heap, alignment 16, the thread's tag.
    Double(vel::stream::kAllocSaveGameData, +[](PPCContext& c, uint8_t* b) {
      c.r3.u64 = vel::memory::Alloc(c, b, c.r3.u32);
    });
    // The 16-bit inline read: two bytes from the window when they are there
    // (moving the window on when that empties it), else the end-of-window read.
    Double(vel::stream::kRead16, +[](PPCContext& c, uint8_t* b) {
      uint32_t s = c.r3.u32;
      auto* st = reinterpret_cast<BUStream*>(kiln::memory::Translate(b, s));
      if (st->end - st->pos >= 2) {
        uint16_t v = kiln::memory::Load<uint16_t>(b, st->window + st->pos);
        st->pos = st->pos + 2;
        if (st->pos == st->end) vel::guest::CallVirtual(c, b, s, 2, 0u);
        c.r3.u64 = v;
        return;
      }
      vel::guest::Call(&vel_BUStream_ReadInt16BufEnd, c, b, s);
    });
    dir_ = std::filesystem::temp_directory_path() /
           ("tavel_streams_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    kiln::vfs::Mount("game", dir_);
  }
  void TearDown() override {
    kiln::vfs::UnmountAll();
    std::filesystem::remove_all(dir_);
    EngineTest::TearDown();
  }

  void WriteHostFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream(dir_ / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  std::vector<uint8_t> ReadHostFile(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  void StoreBytes(uint32_t a, const std::vector<uint8_t>& v) {
    for (size_t i = 0; i < v.size(); ++i) Store<uint8_t>(a + uint32_t(i), v[i]);
  }
  std::vector<uint8_t> LoadBytes(uint32_t a, uint32_t n) {
    std::vector<uint8_t> v(n);
    for (uint32_t i = 0; i < n; ++i) v[i] = Load<uint8_t>(a + i);
    return v;
  }
  // A file stream record as the engine constructs one: the file table, all else zero.
  uint32_t NewFileStream() {
    uint32_t s = Alloc(sizeof(BUFileStream));
    Store<uint32_t>(s, vel::stream::kFileStreamTable);
    return s;
  }
  BUStream* St(uint32_t s) { return vel::mem::at<BUStream>(s); }

  std::filesystem::path dir_;
};

}  // namespace tavel::test
