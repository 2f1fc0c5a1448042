// Test shader cache generator. Reads the SPIR-V modules CMake compiled for
// the fixture shaders, validates them (and every module the strict-maths
// rewrite changes) with spirv-val, hashes each shader's console container
// with XXH3-64, encodes the streams in our format, compresses them into one
// zstd frame and writes the embedded cache as a C++ translation unit, plus
// the side files the independent Python check reads.
//
//   shader_cache_gen <spv folder> <output folder> <spirv-val> <cache .cpp>
#include <spawn.h>
#include <sys/wait.h>
#include <xxhash.h>
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fixture_shaders.h"
#include "shader_cache_builder.h"
#include "gpu/shaders/shader_cache.h"
#include "gpu/shaders/strict_math.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using tavel::shader_cache_gen::FixtureShader;
using vel::gpu::ShaderCacheEntry;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "shader_cache_gen: %s\n", what.c_str());
  std::exit(1);
}

std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) Fail("cannot read " + path.string());
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

void WriteFile(const fs::path& path, const void* data, size_t size) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(static_cast<const char*>(data), std::streamsize(size));
  if (!f) Fail("cannot write " + path.string());
}

std::vector<uint32_t> Words(const std::vector<uint8_t>& bytes, const fs::path& from) {
  if (bytes.size() % 4 != 0 || bytes.size() < 20) Fail(from.string() + " is not a SPIR-V module");
  std::vector<uint32_t> w(bytes.size() / 4);
  std::memcpy(w.data(), bytes.data(), bytes.size());
  return w;
}

// Runs spirv-val on a module file (argument vector, no shell).
void Validate(const std::string& spirvVal, const fs::path& module) {
  std::string env = "--target-env", vulkan = "vulkan1.2", file = module.string();
  char* argv[] = {const_cast<char*>(spirvVal.c_str()), env.data(), vulkan.data(), file.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, spirvVal.c_str(), nullptr, nullptr, argv, environ) != 0) Fail("cannot run " + spirvVal);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    Fail("spirv-val rejects " + file);
}

uint64_t ContainerHash(const FixtureShader& f) {
  const std::vector<uint8_t> container = f.container.Container(), code = f.container.Microcode();
  XXH3_state_t* state = XXH3_createState();
  XXH3_64bits_reset(state);
  XXH3_64bits_update(state, container.data(), container.size());
  XXH3_64bits_update(state, code.data(), code.size());
  const uint64_t hash = XXH3_64bits_digest(state);
  XXH3_freeState(state);
  return hash;
}

template <typename T>
std::string CppArray(const char* type, const char* name, const T* data, size_t count, const char* format) {
  std::string s = "extern const " + std::string(type) + " " + name + "[" + std::to_string(std::max<size_t>(count, 1)) +
                  "] = {";
  char item[32];
  for (size_t i = 0; i < count; ++i) {
    if (i % 16 == 0) s += "\n   ";
    std::snprintf(item, sizeof item, format, static_cast<unsigned long long>(data[i]));
    s += " ";
    s += item;
    s += ",";
  }
  if (count == 0) s += "0";
  return s + "\n};\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) Fail("usage: shader_cache_gen <spv folder> <output folder> <spirv-val> <cache .cpp>");
  const fs::path spvDir = argv[1], outDir = argv[2], cppPath = argv[4];
  const std::string spirvVal = argv[3];
  fs::create_directories(outDir / "containers");
  fs::create_directories(outDir / "rewritten");

  struct Built {
    const FixtureShader* shader;
    uint64_t hash;
    std::vector<std::vector<uint32_t>> streams;
  };
  const std::vector<FixtureShader> shaders = tavel::shader_cache_gen::FixtureShaders();
  std::vector<Built> table;
  std::string manifest;
  for (const FixtureShader& f : shaders) {
    const std::vector<uint8_t> hashed = tavel::shader_cache_gen::FixtureHashedBytes(f);
    const fs::path containerFile = outDir / "containers" / (f.name + ".bin");
    WriteFile(containerFile, hashed.data(), hashed.size());
    Built b{&f, ContainerHash(f), {}};
    char line[160];
    std::snprintf(line, sizeof line, "%s %016llx %d\n", f.name.c_str(), static_cast<unsigned long long>(b.hash),
                  f.inTable ? 1 : 0);
    manifest += line;
    if (!f.inTable) continue;
    for (size_t k = 0; k < f.streams.size(); ++k) {
      if (f.streams[k].empty()) {
        b.streams.emplace_back();
        continue;
      }
      const fs::path module = spvDir / (f.streams[k] + ".spv");
      Validate(spirvVal, module);
      std::vector<uint32_t> words = Words(ReadFile(module), module);
      std::vector<uint32_t> strict = words;
      if (vel::gpu::StrictMathForMetal(strict)) {
        const fs::path rewritten = outDir / "rewritten" / (f.name + "_" + std::to_string(k) + ".spv");
        WriteFile(rewritten, strict.data(), strict.size() * 4);
        Validate(spirvVal, rewritten);
      }
      b.streams.push_back(std::move(words));
    }
    table.push_back(std::move(b));
  }
  std::sort(table.begin(), table.end(), [](const Built& a, const Built& b) { return a.hash < b.hash; });
  for (size_t i = 1; i < table.size(); ++i)
    if (table[i].hash == table[i - 1].hash) Fail("two fixture shaders hash alike: " + table[i].shader->name);

  std::vector<tavel::test::CacheEntrySpec> specs;
  for (const Built& b : table)
    specs.push_back({b.hash, b.shader->spec, b.shader->ioMask, b.shader->inputs, b.streams, b.shader->motion});
  const tavel::test::BuiltShaderCache cache = tavel::test::BuildShaderCache(specs);
  const std::vector<uint8_t>& raw = cache.raw;
  const std::vector<uint8_t>& compressed = cache.compressed;
  const std::vector<ShaderCacheEntry>& entries = cache.entries;
  const std::vector<uint32_t>& layout = cache.layout;
  if (ZSTD_getFrameContentSize(compressed.data(), compressed.size()) != raw.size())
    Fail("the zstd frame does not carry its content size");

  WriteFile(outDir / "cache.zst", compressed.data(), compressed.size());
  WriteFile(outDir / "entries.bin", entries.data(), entries.size() * sizeof(ShaderCacheEntry));
  WriteFile(outDir / "layouts.bin", layout.data(), layout.size() * 4);
  WriteFile(outDir / "manifest.txt", manifest.data(), manifest.size());

  std::string cpp =
      "// Generated by tavel_shader_cache_regen from the test fixture shaders; do not edit.\n"
      "#include \"gpu/shaders/shader_cache.h\"\n\nusing vel::gpu::ShaderCacheEntry;\n\n";
  cpp += CppArray("uint8_t", "g_compressedSpirvCache", compressed.data(), compressed.size(), "0x%02llx");
  cpp += "extern const uint64_t g_spirvCacheCompressedSize = " + std::to_string(compressed.size()) + ";\n";
  cpp += "extern const uint64_t g_spirvCacheDecompressedSize = " + std::to_string(raw.size()) + ";\n";
  cpp += "extern const ShaderCacheEntry g_shaderCacheEntries[" + std::to_string(entries.size()) + "] = {\n";
  for (const ShaderCacheEntry& e : entries) {
    char item[512];
    std::snprintf(item, sizeof item,
                  "    {0x%016llxull, 0, %u, %u, %u, %u, %u, %u, %u, %u, 0, %u, %u, 0, %u, %u, 0, %u, %u},\n",
                  static_cast<unsigned long long>(e.hash), e.baseOffset, e.baseSize, e.spec, e.layoutStart,
                  e.layoutCount, e.reserved36, e.motionVectors, e.ioMask, e.variant1Offset, e.variant1Size,
                  e.variant2Offset, e.variant2Size, e.velocityOffset, e.velocitySize);
    cpp += item;
  }
  cpp += "};\n";
  cpp += "extern const uint32_t g_shaderCacheEntryCount = " + std::to_string(entries.size()) + ";\n";
  cpp += CppArray("uint32_t", "g_shaderVertexLayouts", layout.data(), layout.size(), "0x%08llx");
  cpp += "extern const uint32_t g_shaderVertexLayoutWordCount = " + std::to_string(layout.size()) + ";\n";
  WriteFile(cppPath, cpp.data(), cpp.size());
  return 0;
}
