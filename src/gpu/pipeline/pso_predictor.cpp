// The pipeline predictor: walks model, material and shader-bundle records in
// guest memory into slots (shaders, declaration, stride, technique, pass,
// material class), crosses each slot with the compiled-in templates and
// queues the resulting records on the precache. Its mutex is never held
// while calling the precache, the guest shader table or the shader cache.
#include "gpu/pipeline/pso_predictor.h"

#include <xxhash.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "gpu/format.h"
#include "gpu/pipeline/pso_loading.h"
#include "gpu/pipeline/pso_precache.h"
#include "gpu/pipeline/pso_records.h"
#include "gpu/quality.h"
#include "gpu/shaders/guest_shaders.h"
#include "gpu/vertex_layout.h"
#include "gpu/video_state.h"
#include "kiln/logging.h"
#include "vel/mem.h"

namespace vel::gpu {

namespace {

constexpr uint32_t kMaterialSize = 960;
constexpr uint32_t kMaxMaterials = 512;
constexpr uint32_t kMaxGroupMeshes = 4096;
constexpr uint32_t kMaxMeshStride = 256;
constexpr uint32_t kMaxCasterSlots = 8192;
constexpr uint8_t kBundleTechnique = 255;
constexpr uint32_t kTechniques = 11;
constexpr uint32_t kPasses = 5;

struct Slot {
  uint64_t vsHash;
  uint64_t psHash;
  uint32_t stride;
  uint32_t materialFlags;
  uint32_t materialClass;
  float biasValue;
  uint8_t technique;
  uint8_t pass;
  uint32_t declCount;
  uint8_t decl[kMaxDeclElements * sizeof(DeclElement)];
};

struct WalkDiag {
  uint32_t unresolvedVs = 0;
  uint32_t unresolvedPs = 0;
};

struct ObjectSource {
  uint32_t source;
  uint8_t index;
};

struct BiasPair {
  float offset;
  float slope;
};

using PairTuple = std::tuple<uint64_t, uint64_t, uint8_t, uint8_t, uint32_t>;

struct Predictor {
  std::mutex mutex;
  PsoPredictorStats stats;
  std::unordered_set<uint32_t> noTemplateKeys;
  std::set<PairTuple> writtenPairs;
  std::string pairsPath;
  bool pairsHeaderWritten = false;
  std::unordered_map<uint32_t, ObjectSource> objectSources;
  std::vector<BiasPair> shadowBiasPairs;
  std::vector<Slot> casterSlots;
  std::unordered_set<uint64_t> casterKeys;
};

std::unique_ptr<Predictor>& predictorHolder() {
  static std::unique_ptr<Predictor> holder = std::make_unique<Predictor>();
  return holder;
}

Predictor& predictor() { return *predictorHolder(); }

uint32_t GuestWord(uint32_t address) { return vel::mem::load<uint32_t>(address); }
uint16_t GuestHalf(uint32_t address) { return vel::mem::load<uint16_t>(address); }
float GuestFloat(uint32_t address) { return std::bit_cast<float>(GuestWord(address)); }

bool PredictorReady(VideoState& video) { return video.ready.load(std::memory_order_acquire) && video.device; }

// The material class bits (negative zero counts as zero).
uint32_t MaterialClass(uint32_t material, uint32_t flags) {
  uint32_t c = vel::mem::load<uint8_t>(material + 262) & 3u;
  if (GuestFloat(material + 368) != 0.0f) c |= 1u << 2;
  if (GuestFloat(material + 448) != 0.0f) c |= 1u << 3;
  if (GuestFloat(material + 488) != 0.0f) c |= 1u << 4;
  c |= (flags & 1u) << 5;
  c |= ((flags >> 8) & 3u) << 6;
  c |= ((flags >> 11) & 1u) << 8;
  c |= ((flags >> 15) & 1u) << 9;
  c |= ((flags >> 22) & 1u) << 10;
  c |= ((flags >> 31) & 1u) << 11;
  return c;
}

// The material's depth-bias value; a non-finite word gives no bias, so it
// never reaches the integer conversion.
float MaterialBias(uint32_t material, uint32_t flags) {
  if (!(flags & (1u << 8))) return 0.0f;
  const float v = GuestFloat(material + 448);
  return std::isfinite(v) ? v : 0.0f;
}

// sign(v) x min(ceil(|v| x 2^21), 1e8) x 8, for a finite v.
int32_t DepthBiasUnits(float v) {
  const double units = std::min(std::ceil(double(std::fabs(v)) * 2097152.0), 100000000.0) * 8.0;
  return int32_t(v < 0 ? -units : units);
}

// The largest end of a stream-0 element before the end marker, rounded up to 4.
uint32_t DeclStride(const uint8_t* decl, uint32_t count) {
  const DeclElement* e = reinterpret_cast<const DeclElement*>(decl);
  uint32_t end = 0;
  for (uint32_t i = 0; i < count && !IsDeclEnd(e[i].stream); ++i)
    if (e[i].stream == 0) end = std::max<uint32_t>(end, uint32_t(e[i].offset) + DecodeDeclType(e[i].type).size);
  return (end + 3) & ~3u;
}

// Copies and canonicalises a declaration; false when its count is not 1 to 32.
bool ReadDecl(uint32_t decl, Slot& slot) {
  const uint32_t count = GuestWord(decl + kDeclCountOffset);
  if (count < 1 || count > kMaxDeclElements) return false;
  const uint8_t* src = vel::mem::at(decl + kDeclElementsOffset);
  if (!src) return false;
  std::memcpy(slot.decl, src, count * sizeof(DeclElement));
  CanonicalizeDeclElements(reinterpret_cast<DeclElement*>(slot.decl), count);
  slot.declCount = count;
  return true;
}

GuestShader* FindOrRegister(VideoState& video, uint32_t address, bool isPixel) {
  if (GuestShader* s = FindGuestShader(video, address)) return s;
  return RegisterGuestShader(video, address, isPixel);
}

uint32_t EntryPoint(uint32_t material, uint32_t base, uint32_t fallback, uint32_t p, uint32_t t) {
  const uint32_t v = GuestWord(material + base + 88 * p + 4 * t);
  return v ? v : GuestWord(material + fallback + 88 * p);
}

void WalkMaterial(VideoState& video, uint32_t material, const std::set<uint32_t>* strides, std::vector<Slot>& slots,
                  WalkDiag& diag) {
  const uint32_t flags = GuestWord(material + 12);
  const uint32_t materialClass = MaterialClass(material, flags);
  const float bias = MaterialBias(material, flags);
  for (uint32_t p = 0; p < kPasses; ++p) {
    for (uint32_t t = 0; t < kTechniques; ++t) {
      const uint32_t vEntry = EntryPoint(material, 504, 516, p, t);
      if (vEntry < vel::mem::kNullPageEnd) continue;
      const uint32_t decl = GuestWord(vEntry + 32), vsObject = GuestWord(vEntry + 36);
      if (decl < vel::mem::kNullPageEnd || vsObject < vel::mem::kNullPageEnd) {
        ++diag.unresolvedVs;
        continue;
      }
      const uint32_t pEntry = EntryPoint(material, 548, 560, p, t);
      uint32_t psObject = 0;
      if (pEntry != 0) {
        psObject = pEntry >= vel::mem::kNullPageEnd ? GuestWord(pEntry + 32) : 0;
        if (psObject < vel::mem::kNullPageEnd) {
          psObject = 0;
          ++diag.unresolvedPs;
        }
      }
      PsoPredictorNoteObject(vsObject, material, t);
      if (psObject) PsoPredictorNoteObject(psObject, material, t);

      const GuestShader* vs = FindOrRegister(video, vsObject, false);
      if (!vs || !vs->entry) continue;
      uint64_t psHash = 0;
      if (psObject) {
        const GuestShader* ps = FindOrRegister(video, psObject, true);
        if (!ps || !ps->entry) continue;
        psHash = ps->hash;
      }
      auto slot = std::make_unique<Slot>();
      std::memset(slot.get(), 0, sizeof(Slot));
      if (!ReadDecl(decl, *slot)) continue;
      slot->vsHash = vs->hash;
      slot->psHash = psHash;
      slot->materialFlags = flags;
      slot->materialClass = materialClass;
      slot->biasValue = bias;
      slot->technique = uint8_t(t);
      slot->pass = uint8_t(p);
      if (strides) {
        for (uint32_t stride : *strides) {
          slot->stride = stride;
          slots.push_back(*slot);
        }
      } else {
        slot->stride = DeclStride(slot->decl, slot->declCount);
        if (slot->stride) slots.push_back(*slot);
      }
    }
  }
}

uint64_t CasterKey(const Slot& s) {
  uint8_t block[32];
  std::memcpy(block, &s.vsHash, 8);
  std::memcpy(block + 8, &s.psHash, 8);
  std::memcpy(block + 16, &s.stride, 4);
  std::memcpy(block + 20, &s.materialClass, 4);
  block[24] = s.technique;
  block[25] = s.pass;
  std::memcpy(block + 26, reinterpret_cast<const uint8_t*>(&s.vsHash) + 2, 6);
  return XXH3_64bits(block, sizeof block) ^ XXH3_64bits(s.decl, s.declCount * sizeof(DeclElement));
}

struct CrossContext {
  const std::vector<PsoTemplate>* templates;
  CompileTokenRef token;
  std::vector<BiasPair> pairs;
  float renderScale;
  float shadowScale;
  uint32_t samples;
  PsoLane lane;
  std::unordered_set<uint64_t> offered;
  uint32_t queued = 0;
};

void OfferRecord(CrossContext& cx, const PsoRecord& record) {
  if (cx.offered.insert(HashPipelineState(record.state)).second &&
      PsoPrecacheEnqueue(record, PsoSource::kPredicted, cx.lane, cx.token))
    ++cx.queued;
}

// Canonicalises and offers a record, first as a multisampled copy when the
// video state uses MSAA and the record is single-sample.
void SubmitRecord(CrossContext& cx, PsoRecord& record, uint32_t specMask, uint32_t streamMask) {
  CanonicalizePipelineState(record.state, specMask, streamMask);
  if (cx.samples >= 2 && record.state.sampleCount <= 1) {
    auto copy = std::make_unique<PsoRecord>();
    std::memcpy(copy.get(), &record, sizeof(PsoRecord));
    copy->state.sampleCount = cx.samples;
    OfferRecord(cx, *copy);
  }
  OfferRecord(cx, record);
}

void NoteCasterSlot(const Slot& slot) {
  Predictor& pr = predictor();
  std::lock_guard lock(pr.mutex);
  if (pr.casterSlots.size() >= kMaxCasterSlots) return;
  if (pr.casterKeys.insert(CasterKey(slot)).second) pr.casterSlots.push_back(slot);
}

// Crosses slots with the templates; returns how many pipelines the precache
// accepted and adds the slots without a template to withoutTemplate.
uint32_t EnqueueSlots(const std::vector<Slot>& slots, PsoLane lane, uint32_t& withoutTemplate) {
  CrossContext cx;
  cx.templates = &CompiledInTemplates();
  cx.token = PsoPrecacheCurrentToken();
  {
    Predictor& pr = predictor();
    std::lock_guard lock(pr.mutex);
    cx.pairs = pr.shadowBiasPairs;
  }
  cx.renderScale = RenderScaleFactor();
  cx.shadowScale = PsoFollowScale(0, 33);  // the depth-only target's scale: shadow-map size / 1024
  cx.samples = state().msaaSamples;
  cx.lane = lane;

  auto record = std::make_unique<PsoRecord>();
  for (const Slot& slot : slots) {
    const ShaderCacheEntry* vsEntry = FindShaderCacheEntry(slot.vsHash);
    if (!vsEntry) continue;
    uint32_t specMask = vsEntry->spec;
    if (slot.psHash)
      if (const ShaderCacheEntry* psEntry = FindShaderCacheEntry(slot.psHash)) specMask |= psEntry->spec;
    std::vector<VertexInput> inputs;
    VertexInputsFromEntry(*vsEntry, inputs);
    const InputLayout* layout = GetInputLayoutFromRaw(slot.vsHash, inputs, slot.decl, slot.declCount);
    if (!layout) continue;

    bool matched = false, caster = false;
    for (size_t i = 0; i < cx.templates->size(); ++i) {
      const PsoTemplate& t = (*cx.templates)[i];
      if (t.technique != slot.technique || t.pass != slot.pass || t.materialClass != slot.materialClass) continue;
      matched = true;
      InitPsoRecord(*record);
      std::memcpy(&record->state, &t.state, sizeof(PipelineState));
      record->state.vertexShader = nullptr;
      record->state.pixelShader = nullptr;
      record->state.inputLayout = nullptr;
      record->state.vsHash = slot.vsHash;
      record->state.psHash = slot.psHash;
      record->state.layoutKey = layout->key;
      record->state.spec = (t.state.spec & ~5u) | layout->spec;
      record->state.strides[0] = slot.stride;
      record->declCount = slot.declCount;
      std::memcpy(record->declRaw, slot.decl, slot.declCount * sizeof(DeclElement));
      record->templateIndex = uint16_t(std::min<size_t>(i, 0xFFFE));
      switch (t.biasKind) {
        case 0:
          SubmitRecord(cx, *record, specMask, layout->streamMask);
          break;
        case 1:
          if (slot.biasValue != 0.0f) {
            const float b = slot.biasValue * 0.00001f;
            record->state.depthBias = DepthBiasUnits(b);
            record->state.slopeScaledDepthBias.set(2.0f * slot.biasValue);
            record->state.targetScale.set(cx.renderScale);
            SubmitRecord(cx, *record, specMask, layout->streamMask);
          }
          break;
        case 2: {
          caster = true;
          auto copy = std::make_unique<PsoRecord>();
          for (const BiasPair& pair : cx.pairs) {
            std::memcpy(copy.get(), record.get(), sizeof(PsoRecord));
            copy->state.depthBias = DepthBiasUnits(pair.offset);
            copy->state.slopeScaledDepthBias.set(pair.slope);
            copy->state.targetScale.set(cx.shadowScale);
            if (copy->state.rtCount == 0 && (copy->state.dsFormat == 32 || copy->state.dsFormat == 33))
              copy->state.dsFormat = 33;
            SubmitRecord(cx, *copy, specMask, layout->streamMask);
          }
          break;
        }
        default: break;
      }
    }
    if (caster) NoteCasterSlot(slot);
    if (!matched) {
      ++withoutTemplate;
      const uint32_t key = uint32_t(slot.technique) | uint32_t(slot.pass) << 8;
      Predictor& pr = predictor();
      std::lock_guard lock(pr.mutex);
      if (pr.noTemplateKeys.insert(key).second)
        KILN_LOG_DEBUG(vel, "[pso] predictor: no template for technique {} pass {} yet; capture more",
                       slot.technique, slot.pass);
    }
  }
  return cx.queued;
}

// Appends the slots with new {vs, ps, technique, pass, class} tuples to the
// run's pairs file. Called with the predictor's mutex held.
void UpdatePairsFileLocked(Predictor& pr, const std::vector<Slot>& slots) {
  std::string lines;
  const std::string tag = PsoSessionTag();
  for (const Slot& s : slots) {
    if (!pr.writtenPairs.emplace(s.vsHash, s.psHash, s.technique, s.pass, s.materialClass).second) continue;
    lines += fmt::format("{:016x},{:016x},{},{},{},{:x},{:x},{}\n", s.vsHash, s.psHash, s.technique, s.pass, s.stride,
                         s.materialFlags, s.materialClass, tag);
  }
  if (lines.empty()) return;
  if (pr.pairsPath.empty()) {
    const std::string dir = PsoDir();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    pr.pairsPath = dir + "/pso_pairs_" + tag + "_" + PsoSessionStamp() + ".csv";
  }
  FILE* f = std::fopen(pr.pairsPath.c_str(), pr.pairsHeaderWritten ? "ab" : "wb");
  if (!f) return;
  if (!pr.pairsHeaderWritten) {
    static constexpr char kHeader[] =
        "# vel-pso-pairs v1\nvsHash,psHash,technique,pass,stride,materialFlags,class,session\n";
    std::fwrite(kHeader, 1, sizeof kHeader - 1, f);
    pr.pairsHeaderWritten = true;
  }
  std::fwrite(lines.data(), 1, lines.size(), f);
  std::fclose(f);
}

void CountSlots(uint32_t PsoPredictorStats::*counter, const std::vector<Slot>& slots, uint32_t queued,
                uint32_t withoutTemplate) {
  Predictor& pr = predictor();
  std::lock_guard lock(pr.mutex);
  if (counter) ++(pr.stats.*counter);
  pr.stats.slots += uint32_t(slots.size());
  pr.stats.queued += queued;
  pr.stats.withoutTemplate += withoutTemplate;
  UpdatePairsFileLocked(pr, slots);
}

}  // namespace

uint32_t PredictModelLoad(uint32_t model) {
  VideoState& video = state();
  if (!PredictorReady(video) || model == 0) return 0;
  const uint32_t materials = model >= vel::mem::kNullPageEnd ? GuestWord(model + 84) : 0;
  const uint32_t materialCount = model >= vel::mem::kNullPageEnd ? GuestWord(model + 108) : 0;
  std::set<std::pair<uint32_t, uint32_t>> refs;  // {material index, stride}
  if (materials >= vel::mem::kNullPageEnd && materialCount >= 1 && materialCount <= kMaxMaterials) {
    for (uint32_t k = 0; k < 4; ++k) {
      const uint32_t group = model + 212 + 108 * k;
      const uint32_t n = uint32_t(GuestHalf(group)) + GuestHalf(group + 2) + GuestHalf(group + 4);
      const uint32_t list = GuestWord(group + 8);
      if (list < vel::mem::kNullPageEnd || n < 1 || n > kMaxGroupMeshes) continue;
      for (uint32_t i = 0; i < n; ++i) {
        const uint32_t mesh = GuestWord(list + 4 * i);
        if (mesh < vel::mem::kNullPageEnd) continue;
        const uint32_t index = GuestWord(mesh), stride = GuestWord(mesh + 8);
        if (index < materialCount && stride >= 1 && stride <= kMaxMeshStride) refs.emplace(index, stride);
      }
    }
  }
  std::vector<Slot> slots;
  WalkDiag diag;
  for (auto it = refs.begin(); it != refs.end();) {
    const uint32_t index = it->first;
    std::set<uint32_t> strides;
    for (; it != refs.end() && it->first == index; ++it) strides.insert(it->second);
    const uint32_t material = materials + kMaterialSize * index;
    if (material >= vel::mem::kNullPageEnd) WalkMaterial(video, material, &strides, slots, diag);
  }
  uint32_t queued = 0, withoutTemplate = 0;
  if (!PsoCacheLevelKnown()) queued = EnqueueSlots(slots, PsoLane::kPrio, withoutTemplate);
  CountSlots(&PsoPredictorStats::models, slots, queued, withoutTemplate);
  const bool counted = materials >= vel::mem::kNullPageEnd && materialCount >= 1 && materialCount <= kMaxMaterials;
  KILN_LOG_DEBUG(vel,
                 "[pso] predictor: model {:#x}: {} materials, {} (material,stride) refs, {} slots -> {} queued ({} "
                 "without template); unresolved shader objects: {} vs, {} ps",
                 model, counted ? materialCount : 0, refs.size(), slots.size(), queued, withoutTemplate,
                 diag.unresolvedVs, diag.unresolvedPs);
  return queued;
}

uint32_t PredictMaterialLoad(uint32_t material) {
  VideoState& video = state();
  if (!PredictorReady(video) || material == 0) return 0;
  std::vector<Slot> slots;
  WalkDiag diag;
  if (material >= vel::mem::kNullPageEnd) WalkMaterial(video, material, nullptr, slots, diag);
  uint32_t queued = 0, withoutTemplate = 0;
  if (!PsoCacheLevelKnown()) queued = EnqueueSlots(slots, PsoLane::kBg, withoutTemplate);
  CountSlots(&PsoPredictorStats::materials, slots, queued, withoutTemplate);
  return queued;
}

void PredictorNoteShaderBundle(uint32_t bundle) {
  if (bundle < vel::mem::kNullPageEnd) return;
  VideoState& video = state();
  const uint32_t psObject = GuestWord(bundle), decl = GuestWord(bundle + 4), vsObject = GuestWord(bundle + 8);
  GuestShader* vs = vsObject ? FindOrRegister(video, vsObject, false) : nullptr;
  GuestShader* ps = psObject ? FindOrRegister(video, psObject, true) : nullptr;
  {
    std::lock_guard lock(video.guestShaders.mutex);
    if (vs) vs->xexData = true;
    if (ps) ps->xexData = true;
  }
  if (!vs || !vs->entry || (psObject && (!ps || !ps->entry)) || decl < vel::mem::kNullPageEnd) return;
  auto slot = std::make_unique<Slot>();
  std::memset(slot.get(), 0, sizeof(Slot));
  if (!ReadDecl(decl, *slot)) return;
  slot->vsHash = vs->hash;
  slot->psHash = ps ? ps->hash : 0;
  slot->technique = kBundleTechnique;
  slot->pass = 0;
  slot->stride = DeclStride(slot->decl, slot->declCount);
  PsoPredictorNoteObject(vsObject, bundle, kBundleTechnique);
  if (psObject) PsoPredictorNoteObject(psObject, bundle, kBundleTechnique);
  std::vector<Slot> slots{*slot};
  uint32_t withoutTemplate = 0;
  const uint32_t queued = EnqueueSlots(slots, PsoLane::kPrio, withoutTemplate);
  CountSlots(nullptr, slots, queued, withoutTemplate);
}

void PredictorNoteShadowBias(float offset, float slope) {
  if (!std::isfinite(offset) || !std::isfinite(slope) || (offset == 0.0f && slope == 0.0f)) return;
  Predictor& pr = predictor();
  std::vector<Slot> casters;
  {
    std::lock_guard lock(pr.mutex);
    for (const BiasPair& p : pr.shadowBiasPairs)
      if (p.offset == offset && p.slope == slope) return;
    pr.shadowBiasPairs.push_back({offset, slope});
    ++pr.stats.shadowPairs;
    casters = pr.casterSlots;
  }
  if (!PredictorReady(state())) return;
  uint32_t withoutTemplate = 0;
  const uint32_t queued = EnqueueSlots(casters, PsoLane::kPrio, withoutTemplate);
  {
    std::lock_guard lock(pr.mutex);
    pr.stats.queued += queued;
  }
  KILN_LOG_DEBUG(vel, "[pso] predictor: shadow caster offset {:g} slope {:g}: {} caster slot(s) re-crossed, {} "
                 "pipeline(s) queued", offset, slope, casters.size(), queued);
}

void PsoPredictorNoteObject(uint32_t address, uint32_t source, uint32_t index) {
  Predictor& pr = predictor();
  std::lock_guard lock(pr.mutex);
  pr.objectSources.try_emplace(address, ObjectSource{source, uint8_t(index)});
}

std::string PsoPredictorDescribeObject(uint32_t address) {
  Predictor& pr = predictor();
  std::lock_guard lock(pr.mutex);
  auto it = pr.objectSources.find(address);
  if (it == pr.objectSources.end()) return "none";
  return fmt::format("mat{:x}:t{}", it->second.source, it->second.index);
}

PsoPredictorStats PsoPredictorGetStats() {
  Predictor& pr = predictor();
  std::lock_guard lock(pr.mutex);
  return pr.stats;
}

void ResetPsoPredictorForTesting() { predictorHolder() = std::make_unique<Predictor>(); }

}  // namespace vel::gpu
