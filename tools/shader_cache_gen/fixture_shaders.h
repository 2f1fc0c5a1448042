// The shaders of the test shader cache: their console containers (written
// with the tests' ShaderContainerBuilder, so tests can lay the same objects
// out in guest memory), the SPIR-V modules of each stream, vertex inputs and
// the entry fields. Shared by the generator and the tests that link its cache.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shader_container_builder.h"

namespace tavel::shader_cache_gen {

using tavel::test::CfExec;
using tavel::test::FetchWord;
using tavel::test::ShaderContainerBuilder;

// Declaration usages (element word bits 12-15).
inline constexpr uint32_t kUsagePosition = 0, kUsageNormal = 3, kUsageTexcoord = 5;

struct FixtureShader {
  std::string name;
  bool inTable = true;
  uint32_t spec = 0;
  uint32_t ioMask = 1;
  uint32_t motion = 0;
  std::vector<uint16_t> inputs;      // layout table: usage | index << 4, in input order
  std::vector<std::string> streams;  // module names per stream (base, variant 1, variant 2, velocity); "" = absent
  ShaderContainerBuilder container;
};

// A container whose control flow fetches from `slot`, so each fixture's
// bytes (and hash) differ; vertex shaders list their elements unless told not to.
inline ShaderContainerBuilder FixtureContainer(bool isPixel, uint32_t slot, const std::vector<uint16_t>& elements,
                                               uint32_t constantRegisters = 32) {
  ShaderContainerBuilder b;
  b.isPixel = isPixel;
  b.constants = {{2, uint16_t(constantRegisters - 1), 0}};
  b.AddCfPair(CfExec(1, 1, 1, 1), 0);
  b.AddFetch(FetchWord(slot));
  for (uint16_t e : elements) b.elementWords.push_back(uint32_t(e & 0xF) << 12 | uint32_t(e >> 4 & 0xF) << 16);
  return b;
}

inline std::vector<FixtureShader> FixtureShaders() {
  const std::vector<uint16_t> posTex = {kUsagePosition, kUsageTexcoord};
  const std::vector<uint16_t> posNormal = {kUsagePosition, kUsageNormal};
  std::vector<FixtureShader> s;
  auto add = [&](FixtureShader f) { s.push_back(std::move(f)); };
  add({"ps_basic", true, 0x2, 1, 0, {}, {"ps_basic"}, FixtureContainer(true, 0, {})});
  add({"ps_precise", true, 0, 1, 0, {}, {"ps_precise10"}, FixtureContainer(true, 1, {})});
  add({"ps_velocity", true, 0, 1, 1, {}, {"ps_velocity_base", "", "", "ps_velocity_vel"},
       FixtureContainer(true, 2, {})});
  add({"vs_basic", true, 0, 3, 1, posTex, {"vs_basic", "vs_basic_v1", "vs_basic_v2", "vs_basic_vel"},
       FixtureContainer(false, 3, posTex)});
  add({"vs_packed", true, 0x1, 1, 0, posNormal, {"vs_packed"}, FixtureContainer(false, 4, posNormal)});
  add({"vs_table", true, 0, 1, 0, posTex, {"vs_table"}, FixtureContainer(false, 5, {})});
  add({"vs_novel", true, 0, 1, 0, posTex, {"vs_novel"}, FixtureContainer(false, 6, posTex)});
  add({"vs_dup_a", true, 0, 1, 0, posTex, {"vs_dup"}, FixtureContainer(false, 7, posTex)});
  add({"vs_dup_b", true, 0, 1, 0, posTex, {"vs_dup"}, FixtureContainer(false, 8, posTex)});
  add({"edge_preserve", true, 0, 1, 0, {}, {"edge_preserve"}, FixtureContainer(true, 9, {})});
  add({"edge_main", true, 0, 1, 0, {}, {"edge_main"}, FixtureContainer(true, 10, {})});
  add({"ps_miss", false, 0, 1, 0, {}, {}, FixtureContainer(true, 11, {})});
  return s;
}

// The bytes a shader's hash covers: the container, then the microcode.
inline std::vector<uint8_t> FixtureHashedBytes(const FixtureShader& f) {
  std::vector<uint8_t> all = f.container.Container(), code = f.container.Microcode();
  all.insert(all.end(), code.begin(), code.end());
  return all;
}

}  // namespace tavel::shader_cache_gen
