// Shared fixture of the file-layer tests: a guest test with content devices
// on temporary folders (removed afterwards) and helpers for guest records.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "../engine_base/engine_fixture.h"
#include "kiln/content.h"
#include "kiln/system/kernel_state.h"

namespace tavel::test {

inline constexpr uint32_t kTitle = 0x4D5307E6;
namespace fs = std::filesystem;

class FilesTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    MakeManager();
    char pattern[] = "/tmp/tavel_files_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    temp_ = pattern;
    runtime().kernel_state().set_title_id(kTitle);
    kiln::content::AddDevice({1, kiln::content::kDeviceTypeHardDisk, temp_ / "hdd", 0});
  }
  void TearDown() override {
    EngineTest::TearDown();
    std::error_code ec;
    std::filesystem::remove_all(temp_, ec);
  }

  // A 308-byte content record in guest memory.
  uint32_t ContentRecord(uint32_t device, uint32_t type, std::string_view name, std::u16string_view display = u"") {
    uint32_t r = Alloc(308);
    Store<uint32_t>(r, device);
    Store<uint32_t>(r + 4, type);
    for (size_t i = 0; i < display.size() && i < 128; ++i) Store<uint16_t>(r + 8 + 2 * uint32_t(i), display[i]);
    for (size_t i = 0; i < name.size() && i < 42; ++i) Store<uint8_t>(r + 264 + uint32_t(i), uint8_t(name[i]));
    return r;
  }
  std::string GuestText(uint32_t address, uint32_t limit = 512) {
    std::string s;
    for (uint32_t i = 0; i < limit; ++i) {
      char c = static_cast<char>(Load<uint8_t>(address + i));
      if (!c) break;
      s.push_back(c);
    }
    return s;
  }
  static void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Output of a command (its status must be 0).
  static std::string Run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << command;
    return out;
  }

  std::filesystem::path temp_;
};

}  // namespace tavel::test
