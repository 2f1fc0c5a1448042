// Chunked package data for tests: runs tests/support/chunk_writer.py on a
// script of chunk commands (at test time) and lays a fixed memory BUStream
// out over bytes in guest memory, so readers consume the writer's output
// through the engine's own stream calls.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "stream/bu_stream.h"
#include "vel/mem.h"

namespace tavel::test {

// The bytes a writer program of tests/support (`tool`) writes for the input
// text `input` (empty, with a test failure, when the writer fails).
inline std::vector<uint8_t> RunSupportWriter(const std::string& tool, const std::string& input) {
  const std::string dir = ::testing::TempDir();
  const std::string in = dir + "/chunks_" + std::to_string(::getpid()) + ".txt";
  const std::string out = dir + "/chunks_" + std::to_string(::getpid()) + ".bin";
  if (FILE* f = std::fopen(in.c_str(), "w")) {
    std::fputs(input.c_str(), f);
    std::fclose(f);
  }
  const std::string cmd = "python3 " TAVEL_SUPPORT_DIR "/" + tool + " " + in + " " + out;
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::vector<uint8_t> bytes;
  if (FILE* r = std::fopen(out.c_str(), "rb")) {
    int c;
    while ((c = std::fgetc(r)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(r);
  }
  std::remove(in.c_str());
  std::remove(out.c_str());
  return bytes;
}

// The bytes chunk_writer.py writes for `script`.
inline std::vector<uint8_t> WriteChunks(const std::string& script) { return RunSupportWriter("chunk_writer.py", script); }

// Lays out at `stream` (sizeof(BUMemStream) bytes) a fixed memory stream
// open for reading over `size` bytes at `data`.
inline void LayoutMemStream(uint32_t stream, uint32_t data, uint32_t size) {
  auto* m = vel::mem::at<BUMemStream>(stream);
  m->base.vtable = vel::stream::kMemStreamTable;
  m->base.window = data;
  m->base.end = size;
  m->base.size = size;
  m->base.mode = 1;
}

}  // namespace tavel::test
