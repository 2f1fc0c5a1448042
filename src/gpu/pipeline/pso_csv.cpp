// Writing and parsing pipeline-state record rows (see pso_records.h).
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "gpu/pipeline/pso_records.h"
#include "gpu/quality.h"
#include "gpu/settings.h"
#include "gpu/shaders/shader_cache.h"

namespace vel::gpu {

const char* const kColumnNames[kPsoColumnCount] = {
    "vsHash",        "psHash",         "spec",         "layoutKey",     "declRaw",
    "strides",       "topology",       "rtFormats",    "rtCount",       "dsFormat",
    "sampleCount",   "cull",           "frontFace",    "depthBias",     "slopeScaledDepthBias",
    "targetScale",   "depthClip",      "depthEnable",  "depthWrite",    "depthFunc",
    "stencilEnable", "stencilReadMask", "stencilWriteMask", "stencilRef", "stencilFront",
    "stencilBack",   "blend0",         "blend1",       "blend2",        "blend3",
    "alphaToCoverage", "velocity",     "frame",        "session",       "package"};

namespace {

enum PsoColumn : uint32_t {
  kColVsHash, kColPsHash, kColSpec, kColLayoutKey, kColDeclRaw, kColStrides, kColTopology, kColRtFormats,
  kColRtCount, kColDsFormat, kColSampleCount, kColCull, kColFrontFace, kColDepthBias, kColSlope, kColTargetScale,
  kColDepthClip, kColDepthEnable, kColDepthWrite, kColDepthFunc, kColStencilEnable, kColStencilReadMask,
  kColStencilWriteMask, kColStencilRef, kColStencilFront, kColStencilBack, kColBlend0, kColAlphaToCoverage = 30,
  kColVelocity, kColFrame, kColSession, kColPackage,
};

constexpr uint32_t kDsD32 = 32, kDsD32S8 = 33;

std::vector<std::string_view> CsvSplit(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ParseHex64(std::string_view s, uint64_t& v) {
  if (s.empty() || s.size() > 16) return false;
  v = 0;
  for (char c : s) {
    int d = HexDigit(c);
    if (d < 0) return false;
    v = v << 4 | uint64_t(d);
  }
  return true;
}

// Optional "-" and decimal digits filling the field, within signed 64 bits.
bool ParseDec(std::string_view s, int64_t& v) {
  bool neg = !s.empty() && s.front() == '-';
  if (neg) s.remove_prefix(1);
  if (s.empty() || s.size() > 19) return false;
  uint64_t u = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    u = u * 10 + uint64_t(c - '0');
  }
  if (u > uint64_t(INT64_MAX) + (neg ? 1 : 0)) return false;
  v = neg ? int64_t(0 - u) : int64_t(u);
  return true;
}

template <typename T>
bool ParseDecAs(std::string_view s, T& out) {
  int64_t v;
  if (!ParseDec(s, v)) return false;
  out = T(v);
  return true;
}

// A finite float filling the whole field; "nan" and "inf" make the row invalid.
bool ParseFloat(std::string_view s, PsoFloat& out) {
  if (s.empty() || s.size() > 63) return false;
  char buf[64];
  std::memcpy(buf, s.data(), s.size());
  buf[s.size()] = 0;
  char* end = nullptr;
  float f = std::strtof(buf, &end);
  if (end != buf + s.size() || !std::isfinite(f)) return false;
  out.set(f);
  return true;
}

template <typename T, size_t N>
bool ParseDecList(std::string_view s, T (&out)[N]) {
  std::vector<std::string_view> parts = CsvSplit(s, '|');
  if (parts.size() != N) return false;
  for (size_t i = 0; i < N; ++i)
    if (!ParseDecAs(parts[i], out[i])) return false;
  return true;
}

bool ParseStencil(std::string_view s, PsoStencilFace& f) {
  uint32_t v[4];
  if (!ParseDecList(s, v)) return false;
  f = {v[0], v[1], v[2], v[3]};
  return true;
}

bool ParseBlend(std::string_view s, PsoBlend& b) {
  int64_t v[8];
  if (!ParseDecList(s, v)) return false;
  b.enable = v[0] != 0;
  b.src = uint32_t(v[1]), b.dst = uint32_t(v[2]), b.op = uint32_t(v[3]);
  b.srcAlpha = uint32_t(v[4]), b.dstAlpha = uint32_t(v[5]), b.opAlpha = uint32_t(v[6]);
  b.writeMask = uint8_t(v[7]);
  return true;
}

bool ParseBool(std::string_view s, uint8_t& b) {
  int64_t v;
  if (!ParseDec(s, v)) return false;
  b = v != 0;
  return true;
}

std::string FormatFloat(float f) { return fmt::format("{:.9g}", f); }

}  // namespace

std::string_view PsoCsvTrim(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return s;
}

void InitPsoRecord(PsoRecord& r) {
  std::memset(&r, 0, sizeof(r));
  r.templateIndex = 0xFFFF;
}

float PsoFollowScale(uint32_t rtCount, uint32_t dsFormat) {
  if (rtCount != 0 || dsFormat == 0) return RenderScaleFactor();
  const int32_t shadow = Settings::ShadowMapSize();
  long n = shadow >= 1 ? std::lround(shadow / 1024.0) : std::lround(RenderScaleFactor());
  return float(std::clamp(n, 1L, 8L));
}

std::string PsoCsvHeader() {
  std::string s = fmt::format("# vel-pso v{}\n", kPsoCsvVersion);
  for (uint32_t i = 0; i < kPsoColumnCount; ++i) {
    if (i) s += ',';
    s += kColumnNames[i];
  }
  return s;
}

std::string PsoRecordToCsv(const PsoRecord& r, std::string_view session) {
  const PipelineState& k = r.state;
  std::string decl;
  const uint32_t bytes = std::min(r.declCount * 12, kPsoMaxDeclBytes);
  for (uint32_t i = 0; i < bytes; ++i) decl += fmt::format("{:02x}", r.declRaw[i]);
  auto joined = [](const auto& values) {
    std::string s;
    for (size_t i = 0; i < std::size(values); ++i) s += (i ? "|" : "") + fmt::to_string(values[i]);
    return s;
  };
  auto stencil = [](const PsoStencilFace& f) { return fmt::format("{}|{}|{}|{}", f.passOp, f.failOp, f.depthFailOp, f.func); };
  auto blend = [](const PsoBlend& b) {
    return fmt::format("{}|{}|{}|{}|{}|{}|{}|{}", b.enable ? 1 : 0, b.src, b.dst, b.op, b.srcAlpha, b.dstAlpha,
                       b.opAlpha, b.writeMask);
  };
  const float follow = PsoFollowScale(k.rtCount, k.dsFormat);
  const float scale = k.targetScale.get();
  std::string packages;
  for (uint32_t i = 0; i < std::min(r.packageCount, kPsoMaxPackages); ++i)
    packages += fmt::format("{}{:x}", i ? "|" : "", r.package[i]);
  std::vector<std::string> f = {
      fmt::format("{:016x}", k.vsHash), fmt::format("{:016x}", k.psHash), fmt::format("{:x}", k.spec),
      fmt::format("{:016x}", k.layoutKey), decl, joined(k.strides), fmt::to_string(k.topology),
      joined(k.rtFormats), fmt::to_string(k.rtCount), fmt::to_string(k.dsFormat), fmt::to_string(k.sampleCount),
      fmt::to_string(k.cull), fmt::to_string(k.frontFace), fmt::to_string(k.depthBias),
      FormatFloat(k.slopeScaledDepthBias.get()), std::fabs(scale - follow) < 0.01f ? "0" : FormatFloat(scale),
      fmt::to_string(k.depthClip ? 1 : 0), fmt::to_string(k.depthEnable ? 1 : 0),
      fmt::to_string(k.depthWrite ? 1 : 0), fmt::to_string(k.depthFunc), fmt::to_string(k.stencilEnable ? 1 : 0),
      fmt::to_string(k.stencilReadMask), fmt::to_string(k.stencilWriteMask), fmt::to_string(k.stencilRef),
      stencil(k.stencilFront), stencil(k.stencilBack), blend(k.blend[0]), blend(k.blend[1]), blend(k.blend[2]),
      blend(k.blend[3]), fmt::to_string(k.alphaToCoverage ? 1 : 0), fmt::to_string(k.velocity ? 1 : 0),
      fmt::to_string(r.frame), std::string(session), packages};
  return fmt::format("{}", fmt::join(f, ","));
}

bool PsoCsvParseHeader(std::string_view line, PsoCsvLayout& layout) {
  line = PsoCsvTrim(line);
  if (line.empty() || line.substr(0, 6) != "vsHash") return false;
  std::fill(std::begin(layout.column), std::end(layout.column), int8_t(-1));
  std::vector<std::string_view> fields = CsvSplit(line, ',');
  layout.columnCount = uint32_t(fields.size());
  for (size_t i = 0; i < std::min<size_t>(fields.size(), 127); ++i)
    for (uint32_t c = 0; c < kPsoColumnCount; ++c)
      if (fields[i] == kColumnNames[c]) layout.column[c] = int8_t(i);
  layout.version = layout.column[kColTargetScale] < 0 ? 1
                   : layout.column[kColPackage] < 0   ? 2
                   : layout.column[kColVelocity] < 0  ? 3
                                                      : 4;
  return true;
}

bool PsoRecordFromCsv(const PsoCsvLayout& layout, std::string_view line, PsoRecord& r) {
  line = PsoCsvTrim(line);
  if (line.empty() || line.front() == '#' || line.substr(0, 6) == "vsHash") return false;
  std::vector<std::string_view> fields = CsvSplit(line, ',');
  if (fields.size() != layout.columnCount) return false;
  InitPsoRecord(r);
  PipelineState& k = r.state;
  auto has = [&](uint32_t c) { return layout.column[c] >= 0 && uint32_t(layout.column[c]) < fields.size(); };
  auto at = [&](uint32_t c) { return has(c) ? fields[size_t(layout.column[c])] : std::string_view(); };
  uint64_t spec = 0;
  if (!ParseHex64(at(kColVsHash), k.vsHash) || !ParseHex64(at(kColPsHash), k.psHash) ||
      !ParseHex64(at(kColSpec), spec) || !ParseHex64(at(kColLayoutKey), k.layoutKey))
    return false;
  k.spec = uint32_t(spec);
  if (has(kColDeclRaw)) {
    std::string_view d = at(kColDeclRaw);
    if (d.size() % 24 != 0 || d.size() > 2 * kPsoMaxDeclBytes) return false;
    for (size_t i = 0; i < d.size(); i += 2) {
      int hi = HexDigit(d[i]), lo = HexDigit(d[i + 1]);
      if (hi < 0 || lo < 0) return false;
      r.declRaw[i / 2] = uint8_t(hi << 4 | lo);
    }
    r.declCount = uint32_t(d.size() / 24);
  }
  if (!ParseDecList(at(kColStrides), k.strides) || !ParseDecAs(at(kColTopology), k.topology) ||
      !ParseDecList(at(kColRtFormats), k.rtFormats) || !ParseDecAs(at(kColRtCount), k.rtCount) ||
      !ParseDecAs(at(kColDsFormat), k.dsFormat) || !ParseDecAs(at(kColSampleCount), k.sampleCount) ||
      !ParseDecAs(at(kColCull), k.cull) || !ParseDecAs(at(kColFrontFace), k.frontFace) ||
      !ParseDecAs(at(kColDepthBias), k.depthBias) || !ParseFloat(at(kColSlope), k.slopeScaledDepthBias))
    return false;
  if (layout.version >= 2) {
    if (!ParseFloat(at(kColTargetScale), k.targetScale)) return false;
  } else if (k.depthBias != 0) {
    // Version 1 stored biases for a 24-bit depth buffer: rescale to 32-bit float depth.
    const double mag = std::ceil((std::abs(double(k.depthBias)) + 0.5) * 0.25) * 8;
    k.depthBias = int32_t(k.depthBias < 0 ? -mag : mag);
  }
  if (!ParseBool(at(kColDepthClip), k.depthClip) || !ParseBool(at(kColDepthEnable), k.depthEnable) ||
      !ParseBool(at(kColDepthWrite), k.depthWrite) || !ParseDecAs(at(kColDepthFunc), k.depthFunc) ||
      !ParseBool(at(kColStencilEnable), k.stencilEnable))
    return false;
  if (k.depthBias == 0 && k.slopeScaledDepthBias.get() == 0.0f) {
    k.targetScale.set(1.0f);
  } else if (k.targetScale.get() == 0.0f) {
    k.targetScale.set(PsoFollowScale(k.rtCount, k.dsFormat));
    if (k.rtCount == 0 && k.sampleCount <= 1 && !k.stencilEnable && (k.dsFormat == kDsD32 || k.dsFormat == kDsD32S8))
      k.dsFormat = kDsD32S8;
  }
  if (!ParseDecAs(at(kColStencilReadMask), k.stencilReadMask) ||
      !ParseDecAs(at(kColStencilWriteMask), k.stencilWriteMask) || !ParseDecAs(at(kColStencilRef), k.stencilRef) ||
      !ParseStencil(at(kColStencilFront), k.stencilFront) || !ParseStencil(at(kColStencilBack), k.stencilBack))
    return false;
  for (uint32_t i = 0; i < 4; ++i)
    if (!ParseBlend(at(kColBlend0 + i), k.blend[i])) return false;
  if (!ParseBool(at(kColAlphaToCoverage), k.alphaToCoverage)) return false;
  if (has(kColVelocity) && !ParseBool(at(kColVelocity), k.velocity)) return false;
  if (has(kColFrame)) {
    std::string_view f = at(kColFrame);
    for (size_t i = 0; i < f.size() && i < 19 && f[i] >= '0' && f[i] <= '9'; ++i)
      r.frame = r.frame * 10 + uint64_t(f[i] - '0');
  }
  if (has(kColPackage)) {
    for (std::string_view part : CsvSplit(at(kColPackage), '|')) {
      uint64_t id;
      if (r.packageCount < kPsoMaxPackages && ParseHex64(part, id) && id <= 0xFFF)
        r.package[r.packageCount++] = uint16_t(id);
    }
  }
  uint32_t mask = 0xFFFFFFFF;
  if (k.vsHash != 0) {
    const ShaderCacheEntry* vs = FindShaderCacheEntry(k.vsHash);
    mask = vs ? vs->spec : 0;
    if (k.psHash != 0)
      if (const ShaderCacheEntry* ps = FindShaderCacheEntry(k.psHash)) mask |= ps->spec;
  }
  mask &= ~4u;
  CanonicalizePipelineState(k, mask, 0xFFFF);
  return true;
}

}  // namespace vel::gpu
