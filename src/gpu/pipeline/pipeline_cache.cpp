// The pipeline cache. Lookups take the shared lock; pipelines are created
// with no lock held; insertion, failure accounting and capture of new keys
// happen under the exclusive lock. Entries are never removed, so pointers
// handed out (and memo slots) stay valid for the process.
#include "gpu/pipeline/pipeline_cache.h"

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "gpu/device_objects.h"
#include "gpu/perf_counters.h"
#include "gpu/pipeline/pipeline_state.h"
#include "gpu/pipeline/pso_loading.h"
#include "gpu/pipeline/pso_precache.h"
#include "gpu/pipeline/pso_predictor.h"
#include "gpu/pipeline/pso_records.h"
#include "gpu/settings.h"
#include "gpu/shaders/guest_shaders.h"
#include "gpu/shaders/shader_cache.h"
#include "gpu/vertex_layout.h"
#include "gpu/video_state.h"
#include "kiln/logging.h"

namespace vel::gpu {

namespace {

constexpr uint32_t kLoggedFailures = 32;
constexpr uint32_t kLoggedRaces = 400;

struct CacheEntry {
  std::unique_ptr<plume::RenderPipeline> pipeline;  // null: creation failed
  PsoSource source = PsoSource::kDraw;
  uint16_t templateIndex = kNoTemplate;
  // Set once by the render thread while only the shared lock is held;
  // read by the counts and the workers concurrently.
  std::atomic<uint8_t> usedByDraw{0};
};

struct Cache {
  std::shared_mutex mutex;
  std::unordered_map<uint64_t, std::unique_ptr<CacheEntry>> entries;
  std::atomic<uint32_t> failures{0};
  std::atomic<uint8_t> capture{0};
  std::atomic<uint32_t> gaps{0}, races{0};
  std::atomic<uint32_t> renderBuilds{0};
  std::atomic<uint32_t> drawnCaptures{0};
  // Bumped by the test reset so every thread's memo forgets its slots.
  std::atomic<uint32_t> generation{1};
};

Cache& cache() {
  static Cache c;
  return c;
}

struct HotSlot {
  uint64_t hash = 0;
  plume::RenderPipeline* pipeline = nullptr;
};

struct HotMemo {
  uint32_t generation = 0;
  std::array<HotSlot, 256> slots{};
};

thread_local HotMemo t_hot;

HotMemo& hotMemo() {
  const uint32_t gen = cache().generation.load(std::memory_order_acquire);
  if (t_hot.generation != gen) {
    t_hot.slots.fill({});
    t_hot.generation = gen;
  }
  return t_hot;
}

void MemoPipeline(uint64_t hash, plume::RenderPipeline* pipeline) {
  if (pipeline) hotMemo().slots[hash & 0xFF] = {hash, pipeline};
}

// Writes the key of a drawn pipeline into the session's capture. Needs the
// key's input layout with its raw declaration (at most 384 bytes).
void CaptureLocked(const VideoState& video, const PipelineState& key) {
  const InputLayout* layout = key.inputLayout;
  if (!layout || layout->declBytes.empty() || layout->declBytes.size() > kPsoMaxDeclBytes) return;
  auto record = std::make_unique<PsoRecord>();
  InitPsoRecord(*record);
  std::memcpy(&record->state, &key, sizeof(PipelineState));
  record->state.vertexShader = nullptr;
  record->state.pixelShader = nullptr;
  record->state.inputLayout = nullptr;
  // Stored single-sample: the boot precache builds each such record with
  // and without the configured sample count.
  record->state.sampleCount = 1;
  record->declCount = uint32_t(layout->declBytes.size() / sizeof(DeclElement));
  std::memcpy(record->declRaw, layout->declBytes.data(), layout->declBytes.size());
  record->frame = video.guestFrame;
  record->templateIndex = kNoTemplate;
  const uint32_t level = psoLoadingMarks().levelPackage.load(std::memory_order_relaxed);
  const uint32_t last = psoLoadingMarks().lastPackage.load(std::memory_order_relaxed);
  if (level) record->package[record->packageCount++] = uint16_t(level);
  if (last && last != level) record->package[record->packageCount++] = uint16_t(last);
  PsoCaptureAdd(*record);
  cache().drawnCaptures.fetch_add(1, std::memory_order_relaxed);
}

struct PipelineDescription {
  plume::RenderGraphicsPipelineDesc desc;
  std::vector<plume::RenderInputSlot> slots;
  plume::RenderSpecConstant spec;
};

void DescribePipeline(const VideoState& video, const PipelineState& key, PipelineDescription& out) {
  plume::RenderGraphicsPipelineDesc& d = out.desc;
  d.pipelineLayout = video.pipelineLayout.get();
  d.vertexShader = key.vertexShader;
  d.pixelShader = key.pixelShader;
  if (const InputLayout* layout = key.inputLayout) {
    for (uint32_t i = 0; i < 16; ++i)
      if (layout->streamMask & (1u << i)) out.slots.push_back({i, key.strides[i], plume::RenderInputSlotClassification::PER_VERTEX_DATA});
    if (layout->constantStream)
      out.slots.push_back({kConstantStreamSlot, 0, plume::RenderInputSlotClassification::PER_VERTEX_DATA});
    d.inputElements = layout->elements.data();
    d.inputElementsCount = uint32_t(layout->elements.size());
  }
  d.inputSlots = out.slots.data();
  d.inputSlotsCount = uint32_t(out.slots.size());
  d.primitiveTopology = plume::RenderPrimitiveTopology(key.topology);
  d.cullMode = plume::RenderCullMode(key.cull);
  d.depthClipEnabled = key.depthClip != 0;
  d.depthBias = key.depthBias;
  d.slopeScaledDepthBias = key.slopeScaledDepthBias.get() * key.targetScale.get();
  d.depthFunction = plume::RenderComparisonFunction(key.depthFunc);
  d.depthEnabled = key.depthEnable != 0;
  d.depthWriteEnabled = key.depthWrite != 0;
  d.stencilEnabled = key.stencilEnable != 0;
  d.stencilReadMask = key.stencilReadMask;
  d.stencilWriteMask = key.stencilWriteMask;
  d.stencilReference = key.stencilRef;
  auto face = [](const PsoStencilFace& f) {
    plume::RenderStencilFaceDesc s;
    s.passOp = plume::RenderStencilOp(f.passOp);
    s.failOp = plume::RenderStencilOp(f.failOp);
    s.depthFailOp = plume::RenderStencilOp(f.depthFailOp);
    s.stencilFunction = plume::RenderComparisonFunction(f.func);
    return s;
  };
  d.stencilFrontFace = face(key.stencilFront);
  d.stencilBackFace = face(key.stencilBack);
  d.multisampling.sampleCount = key.sampleCount ? key.sampleCount : 1;
  d.alphaToCoverageEnabled = key.alphaToCoverage != 0;
  d.renderTargetCount = key.rtCount;
  for (uint32_t i = 0; i < key.rtCount && i < 4; ++i) {
    const PsoBlend& b = key.blend[i];
    d.renderTargetFormat[i] = plume::RenderFormat(key.rtFormats[i]);
    plume::RenderBlendDesc& r = d.renderTargetBlend[i];
    r.blendEnabled = b.enable != 0;
    r.srcBlend = plume::RenderBlend(b.src);
    r.dstBlend = plume::RenderBlend(b.dst);
    r.blendOp = plume::RenderBlendOperation(b.op);
    r.srcBlendAlpha = plume::RenderBlend(b.srcAlpha);
    r.dstBlendAlpha = plume::RenderBlend(b.dstAlpha);
    r.blendOpAlpha = plume::RenderBlendOperation(b.opAlpha);
    r.renderTargetWriteMask = b.writeMask;
  }
  d.depthTargetFormat = plume::RenderFormat(key.dsFormat);
  d.frontFace = plume::RenderFrontFace(key.frontFace);
  if (key.spec != 0) {
    out.spec = {0, key.spec};
    d.specConstants = &out.spec;
    d.specConstantsCount = 1;
  }
}

void LogRenderThreadBuild(const VideoState& video, const PipelineState& key, uint64_t hash, uint32_t number,
                          bool known, PsoSource knownSource) {
  const std::string how = known ? "race with " + std::string(PsoSourceName(knownSource)) : "GAP, captured";
  const DrawReplayNote& note = video.replay;
  const std::string psNode = note.psAddress ? PsoPredictorDescribeObject(note.psAddress) : "-";
  const PsoLoadingMarks& marks = psoLoadingMarks();
  KILN_LOG_DEBUG(vel,
                 "[pso] #{} render-thread build ({}) key={:016x} vs={:016x} ps={:016x} spec={:#x} depth={}{} func{} "
                 "stencil={} cull={} rt0fmt={} ds={} topo={} vsVa={:#x} psVa={:#x} nodes={}/{} origin={} "
                 "package={:#x}{}",
                 number, how, hash, key.vsHash, key.psHash, key.spec, key.depthEnable ? "on" : "off",
                 key.depthWrite ? "w" : "", key.depthFunc, key.stencilEnable, key.cull, key.rtFormats[0],
                 key.dsFormat, key.topology, note.vsAddress, note.psAddress,
                 PsoPredictorDescribeObject(note.vsAddress), psNode, note.origin ? note.origin : "-",
                 marks.lastPackage.load(std::memory_order_relaxed),
                 marks.inScreen.load(std::memory_order_relaxed) ? " (loading screen)" : "");
}

}  // namespace

std::string_view PsoSourceName(PsoSource source) {
  switch (source) {
    case PsoSource::kCompiledIn: return "compiled-in";
    case PsoSource::kLocalCsv: return "local csv";
    case PsoSource::kPredicted: return "predicted";
    default: return "draw";
  }
}

plume::RenderPipeline* GetOrCreatePipeline(VideoState& video, const PipelineState& key, bool fromPrecache,
                                           PsoSource source, uint16_t templateIndex) {
  Cache& c = cache();
  const uint64_t hash = HashPipelineState(key);
  const bool drawPath = !fromPrecache;
  if (drawPath) {
    const HotSlot& slot = hotMemo().slots[hash & 0xFF];
    if (slot.hash == hash && slot.pipeline) {
      ++video.perf.psoHot;
      return slot.pipeline;
    }
  }
  {
    std::shared_lock lock(c.mutex);
    auto it = c.entries.find(hash);
    if (it != c.entries.end()) {
      CacheEntry& entry = *it->second;
      if (drawPath && entry.usedByDraw.load(std::memory_order_relaxed) == 0 &&
          entry.usedByDraw.exchange(1, std::memory_order_relaxed) == 0 && entry.pipeline &&
          c.capture.load(std::memory_order_relaxed))
        CaptureLocked(video, key);
      if (drawPath) MemoPipeline(hash, entry.pipeline.get());
      return entry.pipeline.get();
    }
  }

  uint64_t start = 0;
  if (drawPath) {
    start = ReadCpuCounter();
    ++video.perf.pipelinesCreated;
  }
  PipelineDescription description;
  DescribePipeline(video, key, description);
  std::unique_ptr<plume::RenderPipeline> created =
      video.device ? CreateHostGraphicsPipeline(video.device.get(), description.desc, "guest-draw") : nullptr;

  plume::RenderPipeline* result = nullptr;
  {
    std::unique_lock lock(c.mutex);
    auto it = c.entries.find(hash);
    if (!created) {
      const uint32_t before = c.failures.fetch_add(1, std::memory_order_relaxed);
      if (before < kLoggedFailures)
        KILN_LOG_ERROR(vel, "[pso] creation failed ({}): vs={:016x} ps={:016x} elements={} rt={} ds={} topo={}",
                       PsoSourceName(source), key.vsHash, key.psHash, description.desc.inputElementsCount,
                       key.rtCount, key.dsFormat, key.topology);
      if (it == c.entries.end()) {
        auto entry = std::make_unique<CacheEntry>();
        entry->source = source;
        entry->templateIndex = templateIndex;
        c.entries.emplace(hash, std::move(entry));
      } else {
        result = it->second->pipeline.get();
      }
    } else if (it != c.entries.end()) {
      // Another thread inserted the key first: its pipeline wins, and a draw
      // marks it used (and captures it) as a draw that found it would.
      CacheEntry& entry = *it->second;
      result = entry.pipeline.get();
      created.reset();
      if (drawPath) {
        if (entry.usedByDraw.exchange(1, std::memory_order_relaxed) == 0 && entry.pipeline &&
            c.capture.load(std::memory_order_relaxed))
          CaptureLocked(video, key);
        MemoPipeline(hash, result);
      }
    } else {
      if (drawPath) {
        PsoSource knownSource = PsoSource::kDraw;
        const bool known = PsoPrecacheKnown(hash, &knownSource);
        (known ? c.races : c.gaps).fetch_add(1, std::memory_order_relaxed);
        const uint32_t before = c.renderBuilds.fetch_add(1, std::memory_order_relaxed);
        if (!known || before < kLoggedRaces)
          LogRenderThreadBuild(video, key, hash, before + 1, known, knownSource);
        if (c.capture.load(std::memory_order_relaxed)) CaptureLocked(video, key);
      }
      auto entry = std::make_unique<CacheEntry>();
      entry->pipeline = std::move(created);
      entry->source = source;
      entry->templateIndex = templateIndex;
      entry->usedByDraw.store(drawPath ? 1 : 0, std::memory_order_relaxed);
      result = entry->pipeline.get();
      c.entries.emplace(hash, std::move(entry));
      if (drawPath) MemoPipeline(hash, result);
    }
  }

  if (drawPath) {
    double msPerTick = g_perf_ms_per_tick.load(std::memory_order_relaxed);
    if (!(msPerTick > 0)) msPerTick = PerfMsPerTickSlow();
    video.perf.psoMs += double(ReadCpuCounter() - start) * msPerTick;
  }
  return result;
}

uint32_t BuildPipelineFromRecord(VideoState& video, const PsoRecord& record, PsoSource source) {
  if (!video.ready.load(std::memory_order_acquire) || !video.device) return kPsoSkipped;
  {
    Cache& c = cache();
    const uint64_t recordHash = HashPipelineState(record.state);
    std::shared_lock lock(c.mutex);
    if (c.entries.count(recordHash)) return kPsoExisting;
  }
  const PipelineState& rk = record.state;
  const ShaderCacheEntry* vsEntry = FindShaderCacheEntry(rk.vsHash);
  if (!vsEntry || record.declCount < 1 || record.declCount > kMaxDeclElements) return kPsoSkipped;
  const ShaderCacheEntry* psEntry = rk.psHash ? FindShaderCacheEntry(rk.psHash) : nullptr;
  const VsVariant variant = VsVariantFor(vsEntry, psEntry, rk.psHash == 0, rk.velocity != 0);
  if (rk.velocity && (variant != kVsVelocity || !Settings::MotionVectors())) return kPsoSkipped;

  plume::RenderShader* vs = GetHostShaderByHash(video, rk.vsHash, rk.spec, false, false, variant);
  plume::RenderShader* ps = nullptr;
  if (rk.psHash) ps = GetHostShaderByHash(video, rk.psHash, rk.spec, true, false, rk.velocity ? kVsVelocity : kVsBase);
  if (!vs || (rk.psHash && !ps)) return kPsoSkipped;

  std::vector<VertexInput> inputs;
  VertexInputsFromEntry(*vsEntry, inputs);
  InputLayout* layout = GetInputLayoutFromRaw(rk.vsHash, inputs, record.declRaw, record.declCount);
  if (!layout) return kPsoSkipped;

  PipelineState key;
  std::memcpy(&key, &record.state, sizeof(PipelineState));
  key.vertexShader = vs;
  key.pixelShader = ps;
  key.inputLayout = layout;
  key.layoutKey = layout->key;
  CanonicalizePipelineState(key, vsEntry->spec | (psEntry ? psEntry->spec : 0), layout->streamMask);
  return GetOrCreatePipeline(video, key, true, source, record.templateIndex) ? kPsoBuilt : kPsoFailed;
}

void PipelineCacheCountsBySource(uint32_t built[4], uint32_t used[4]) {
  for (int i = 0; i < 4; ++i) built[i] = used[i] = 0;
  Cache& c = cache();
  std::shared_lock lock(c.mutex);
  for (const auto& [hash, entry] : c.entries) {
    if (!entry->pipeline) continue;
    const size_t s = size_t(entry->source) & 3;
    ++built[s];
    if (entry->usedByDraw.load(std::memory_order_relaxed)) ++used[s];
  }
}

void PipelineCacheTemplateCounts(uint32_t templateCount, std::vector<uint32_t>& predicted,
                                 std::vector<uint32_t>& used) {
  predicted.assign(templateCount, 0);
  used.assign(templateCount, 0);
  Cache& c = cache();
  std::shared_lock lock(c.mutex);
  for (const auto& [hash, entry] : c.entries) {
    if (!entry->pipeline || entry->templateIndex >= templateCount) continue;
    ++predicted[entry->templateIndex];
    used[entry->templateIndex] += entry->usedByDraw.load(std::memory_order_relaxed) ? 1 : 0;
  }
}

void PipelineCacheCounts(uint32_t* built, uint32_t* drawUsed) {
  uint32_t b[4], u[4];
  PipelineCacheCountsBySource(b, u);
  if (built) *built = b[0] + b[1] + b[2] + b[3];
  if (drawUsed) *drawUsed = u[0] + u[1] + u[2] + u[3];
}

void PipelineCacheSetCapture(bool on) { cache().capture.store(on ? 1 : 0, std::memory_order_relaxed); }

void PipelineCacheTakeBuildCounts(uint32_t* gaps, uint32_t* races) {
  Cache& c = cache();
  if (gaps) *gaps = c.gaps.exchange(0, std::memory_order_relaxed);
  if (races) *races = c.races.exchange(0, std::memory_order_relaxed);
}

uint32_t PipelineCacheDrawnCaptures() { return cache().drawnCaptures.load(std::memory_order_relaxed); }
uint32_t PipelineCacheFailures() { return cache().failures.load(std::memory_order_relaxed); }

void ResetPipelineCacheForTesting() {
  Cache& c = cache();
  std::unique_lock lock(c.mutex);
  c.entries.clear();
  c.failures = 0;
  c.capture = 0;
  c.gaps = 0;
  c.races = 0;
  c.renderBuilds = 0;
  c.drawnCaptures = 0;
  c.generation.fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace vel::gpu
