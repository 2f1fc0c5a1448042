// Spline sampling: the rebuild of the sample table (S samples per Bezier
// segment, cumulative chord distances, node lengths) and the bounds (local
// box, segment boxes, bounding sphere).
#include <cmath>
#include <cstring>

#include "base/record.h"
#include "d3dx/d3dx_transforms.h"
#include "kiln/logging.h"
#include "logic/typed_objects.h"
#include "vel/guest_call.h"

using vel::guest::Call;
using vel::guest::CallAt;
namespace ss = vel::logic::spline;

KILN_IMAGE_ZERO("spline rebuild counter", ss::kRebuildCounter, 4);

namespace {

constexpr uint32_t kBezierPointAddr = 0x82308F08u;  // vel_BUBezier_GetPoint (out, P0, P1, P2, P3, f1 t)
constexpr uint32_t kBoxAddPointAddr = 0x82309130u;  // vel_BUBoundingBox_AddPoint (box, point)

GOSpline* SampledSpline(uint8_t* base, uint32_t s) { return vel::base::Rec<GOSpline>(base, s); }

// sqrt((dy dy + dz dz) + dx dx) of d = a - b, single precision in that order.
float SampleChord(const vel::be<float>* a, const vel::be<float>* b) {
  float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  float s = dy * dy + dz * dz;
  s = s + dx * dx;
  return std::sqrt(s);
}

// Frees an array and allocates `bytes` in its place when the element count
// changed; true when the array is there afterwards.
bool ResizeSampleArray(PPCContext& ctx, uint8_t* base, vel::be<uint32_t>& array, uint32_t old_count,
                       uint32_t count, uint64_t bytes, bool zero) {
  if (old_count == count && array != 0) return true;
  vel::logic::zone::FreeBlock(ctx, base, array);
  array = vel::logic::zone::AllocBlock(ctx, base, bytes);
  if (array != 0 && zero) std::memset(vel::base::Rec<uint8_t>(base, array), 0, static_cast<size_t>(bytes));
  return array != 0;
}

// The empty sample table of a spline that cannot be sampled.
void EmptySampleTable(PPCContext& ctx, uint8_t* base, GOSpline* spline) {
  vel::logic::zone::FreeBlock(ctx, base, spline->samples);
  vel::logic::zone::FreeBlock(ctx, base, spline->segmentBoxes);
  spline->samples = 0;
  spline->segmentBoxes = 0;
  spline->sampleCount = 0;
  spline->segmentCount = 0;
  spline->length = 0.0f;
}

}  // namespace

// (spline, N, S): samples the N nodes' segments into M = N + G x S samples.
// Outside the limits (no nodes, an open spline with one node, S + 1 = 0) or
// without memory the spline keeps an empty sample table.
KILN_GUEST_FUNCTION(vel_GOSpline_Rebuild, 0x820F8410) {
  uint32_t s = ctx.r3.u32, n = ctx.r4.u32, per = ctx.r5.u32;
  GOSpline* spline = SampledSpline(base, s);
  uint32_t counter = vel::base::Load32(base, ss::kRebuildCounter) + 1;
  vel::base::Store32(base, ss::kRebuildCounter, counter);
  spline->stamp = counter;
  bool closed = (spline->splineFlags & ss::kClosed) != 0;
  spline->nodeCount = n;
  spline->perSegment = per;
  if (n == 0 || per == 0xFFFFFFFFu || (!closed && n < 2)) {
    KILN_LOG_ERROR(vel, "[spline] spline {:08X} with {} nodes and {} samples per segment ({}) cannot be sampled", s, n,
                   per, closed ? "closed" : "open");
    EmptySampleTable(ctx, base, spline);
    return;
  }
  uint32_t g = closed ? n : n - 1;
  uint32_t m = n + g * per;
  uint64_t sample_bytes = m >= 0x10000000u ? 0xFFFFFFFFull : uint64_t(m) * sizeof(GOSplineSample);
  uint64_t box_bytes = g > 0xAAAAAAAu ? 0xFFFFFFFFull : uint64_t(g) * sizeof(GOSplineBox);
  if (!ResizeSampleArray(ctx, base, spline->samples, spline->sampleCount, m, sample_bytes, false) ||
      !ResizeSampleArray(ctx, base, spline->segmentBoxes, spline->segmentCount, g, box_bytes, true)) {
    KILN_LOG_ERROR(vel, "[spline] no memory for the {} samples of spline {:08X}", m, s);
    EmptySampleTable(ctx, base, spline);
    return;
  }
  spline->sampleCount = m;
  spline->segmentCount = g;
  spline->length = 0.0f;
  const float step = 1.0f / static_cast<float>(per + 1);
  auto* nodes = vel::base::Rec<GOSplineNode>(base, spline->nodes);
  auto* samples = vel::base::Rec<GOSplineSample>(base, spline->samples);
  const uint32_t node_addr = spline->nodes, sample_addr = spline->samples;
  float prev[3] = {nodes[0].pos[0], nodes[0].pos[1], nodes[0].pos[2]};
  float total = 0.0f;
  for (uint32_t i = 0; i < m; ++i) {
    uint32_t k = i / (per + 1), k2 = (k + 1) % n, j = i - k * (per + 1);
    if (j == 0) {
      std::memcpy(samples[i].pos, nodes[k].pos, sizeof samples[i].pos);
      nodes[k].length = 0.0f;
    } else {
      uint32_t a = node_addr + k * sizeof(GOSplineNode), b = node_addr + k2 * sizeof(GOSplineNode);
      CallAt(kBezierPointAddr, ctx, base, sample_addr + i * static_cast<uint32_t>(sizeof(GOSplineSample)),
             a + static_cast<uint32_t>(offsetof(GOSplineNode, pos)), a + static_cast<uint32_t>(offsetof(GOSplineNode, out)),
             b + static_cast<uint32_t>(offsetof(GOSplineNode, in)), b + static_cast<uint32_t>(offsetof(GOSplineNode, pos)),
             step * static_cast<float>(j));
    }
    vel::be<float> p[3] = {prev[0], prev[1], prev[2]};
    float c = SampleChord(p, samples[i].pos);
    nodes[k].length = nodes[k].length + c;
    total = total + c;
    spline->length = total;
    samples[i].distance = total;
    for (int a = 0; a < 3; ++a) prev[a] = samples[i].pos[a];
  }
  if (closed) {
    total = total + SampleChord(samples[m - 1].pos, samples[0].pos);
    spline->length = total;
  }
  Call(&vel_GOSpline_ComputeBounds, ctx, base, s);
}

// (spline): the local box, the segment boxes (D = M / G + M mod G samples
// each, neighbours sharing their boundary sample) and the bounding sphere.
KILN_GUEST_FUNCTION(vel_GOSpline_ComputeBounds, 0x820F8718) {
  uint32_t s = ctx.r3.u32;
  GOSpline* spline = SampledSpline(base, s);
  uint32_t g = spline->segmentCount, m = spline->sampleCount;
  if (g == 0 || m == 0 || spline->samples == 0 || spline->segmentBoxes == 0) return;
  uint32_t d = m / g + m % g;
  const uint32_t sample_addr = spline->samples, box_addr = spline->segmentBoxes;
  const uint32_t local_box = s + static_cast<uint32_t>(offsetof(GOSpline, box));
  auto* samples = vel::base::Rec<GOSplineSample>(base, sample_addr);
  auto* boxes = vel::base::Rec<GOSplineBox>(base, box_addr);
  auto set_box = [&](GOSplineBox& box, const GOSplineSample& at) {
    std::memcpy(box.min, at.pos, sizeof box.min);
    std::memcpy(box.max, at.pos, sizeof box.max);
  };
  auto sample = [&](uint32_t i) { return sample_addr + i * static_cast<uint32_t>(sizeof(GOSplineSample)); };
  auto box = [&](uint32_t b) { return box_addr + b * static_cast<uint32_t>(sizeof(GOSplineBox)); };
  set_box(spline->box, samples[0]);
  set_box(boxes[0], samples[0]);
  for (uint32_t i = 1; i < m; ++i) {
    CallAt(kBoxAddPointAddr, ctx, base, local_box, sample(i));
    uint32_t b = i / d;
    if (i % d == 0) {
      CallAt(kBoxAddPointAddr, ctx, base, box(b - 1), sample(i));
      if (b < g) set_box(boxes[b], samples[i]);
    } else if (b < g) {
      CallAt(kBoxAddPointAddr, ctx, base, box(b), sample(i));
    }
  }
  if (spline->splineFlags & ss::kClosed) CallAt(kBoxAddPointAddr, ctx, base, box(g - 1), sample(0));
  vel::guest::StackFrame frame(ctx, base, 16);
  auto* c = vel::base::Rec<vel::be<float>>(base, frame.local(0));
  float e[3];
  for (int a = 0; a < 3; ++a) {
    c[a] = (spline->box.min[a] + spline->box.max[a]) * 0.5f;
    e[a] = spline->box.max[a] - spline->box.min[a];
  }
  Call(&xdk::D3DXVec3TransformCoord, ctx, base, s + static_cast<uint32_t>(offsetof(GOSpline, centre)), frame.local(0),
       s + static_cast<uint32_t>(offsetof(GOSpline, world)));
  float sum = e[1] * e[1] + e[2] * e[2];
  sum = sum + e[0] * e[0];
  spline->radius = std::sqrt(sum) * 0.5f;
}
