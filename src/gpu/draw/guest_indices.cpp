// Guest index reading, primitive expansion and index-probe prefetch.
#include "gpu/draw/guest_indices.h"

#include "gpu/diag.h"
#include "kiln/logging.h"
#include "vel/mem.h"

namespace vel::gpu {
namespace {

constexpr uint32_t kDeviceIndexBuffer = 0x31F4;
constexpr uint32_t kIndexDataOffset = 0x18;
constexpr uint32_t kIndexSizeOffset = 0x1C;
constexpr uint64_t kIndexRangeKey = 0x6100;

bool IsRestart(uint32_t index) { return index == 0xFFFF || index == 0xFFFFFFFFu; }

// 4 when the object's common word has bit 31 set (32-bit indices), else 2.
uint32_t IndexElementSize(uint32_t indexBuffer) {
  return (vel::mem::load<uint32_t>(indexBuffer) & 0x80000000u) ? 4 : 2;
}

}  // namespace

void ExpandIndices(uint32_t primitive, std::vector<uint32_t>& list, bool restart) {
  const size_t n = list.size();
  std::vector<uint32_t> out;
  switch (primitive) {
    case 3:  // line strip
      out.reserve(2 * n);
      for (size_t i = 0; i + 1 < n; ++i) {
        // A 32-bit strip restarts on 0xFFFFFFFF as well: it is never a vertex.
        if (restart && (IsRestart(list[i]) || IsRestart(list[i + 1]))) continue;
        out.push_back(list[i]);
        out.push_back(list[i + 1]);
      }
      break;
    case 5:  // triangle fan
      out.reserve(3 * n);
      for (size_t i = 0; i + 2 < n; ++i) {
        out.push_back(list[0]);
        out.push_back(list[i + 1]);
        out.push_back(list[i + 2]);
      }
      break;
    case 6: {  // triangle strip
      out.reserve(3 * n);
      uint32_t run = 0;
      for (size_t i = 0; i < n; ++i) {
        if (restart && IsRestart(list[i])) {
          run = 0;
          continue;
        }
        const uint32_t before = run++;
        if (run >= 3) {
          const uint32_t a = list[i - 2], b = list[i - 1], c = list[i];
          if (before % 2 == 0) {
            out.insert(out.end(), {a, b, c});
          } else {
            out.insert(out.end(), {b, a, c});
          }
        }
      }
      break;
    }
    case 13:  // quad list
      out.reserve(6 * (n / 4));
      for (size_t q = 0; q + 3 < n; q += 4) {
        out.insert(out.end(), {list[q], list[q + 1], list[q + 2], list[q], list[q + 2], list[q + 3]});
      }
      break;
    default:
      return;
  }
  list.swap(out);
}

bool ReadGuestIndices(uint32_t indexBuffer, uint32_t start, uint32_t count, std::vector<uint32_t>& list) {
  if (indexBuffer == 0) return false;
  if (indexBuffer < vel::mem::kNullPageEnd || !vel::mem::at(indexBuffer)) return false;
  const uint32_t element = IndexElementSize(indexBuffer);
  const uint32_t data = vel::mem::load<uint32_t>(indexBuffer + kIndexDataOffset);
  if (data == 0) return false;
  const uint32_t size = vel::mem::load<uint32_t>(indexBuffer + kIndexSizeOffset);
  if (size != 0 && (uint64_t(start) + count) * element > size) {
    uint32_t seen = 0;
    if (DiagShouldLog(kIndexRangeKey, &seen)) {
      KILN_LOG_WARN(vel, "[draw] index range {}+{} exceeds buffer {:#x} size {}", start, count, indexBuffer, size);
    }
    const uint32_t capacity = size / element;
    if (start >= capacity) return false;
    count = capacity - start;
  }
  list.resize(count);
  if (count == 0) return true;
  const uint64_t first = uint64_t(data) + uint64_t(start) * element;
  if (first < vel::mem::kNullPageEnd || first + uint64_t(count) * element > 0x100000000ull) return false;
  const uint8_t* src = vel::mem::at(uint32_t(first));
  if (!src) return false;
  if (element == 4) {
    for (uint32_t i = 0; i < count; ++i) list[i] = vel::mem::load<uint32_t>(uint32_t(first) + 4 * i);
  } else {
    for (uint32_t i = 0; i < count; ++i) list[i] = vel::mem::load<uint16_t>(uint32_t(first) + 2 * i);
  }
  return true;
}

void PrefetchIndexProbes(uint32_t device, uint32_t start, uint32_t count) {
  if (device < vel::mem::kNullPageEnd || count == 0 || !vel::mem::at(device)) return;
  const uint32_t indexBuffer = vel::mem::load<uint32_t>(device + kDeviceIndexBuffer);
  if (indexBuffer < vel::mem::kNullPageEnd) return;
  const uint32_t data = vel::mem::load<uint32_t>(indexBuffer + kIndexDataOffset);
  if (data == 0) return;
  const uint32_t element = IndexElementSize(indexBuffer);
  const uint32_t size = vel::mem::load<uint32_t>(indexBuffer + kIndexSizeOffset);
  uint64_t bytes = uint64_t(count) * element;
  const uint64_t offset = uint64_t(start) * element;
  if (size != 0 && offset + bytes > size) bytes = offset >= size ? 0 : size - offset;
  const uint64_t first = uint64_t(data) + offset;
  if (first < vel::mem::kNullPageEnd || first + bytes > 0x100000000ull) return;
  const uint8_t* p = vel::mem::at(uint32_t(first));
  if (!p) return;
  if (bytes >= 4) __builtin_prefetch(p, 0);
  if (bytes >= 16) __builtin_prefetch(p + (bytes & ~uint64_t{3}) - 16, 0);
}

}  // namespace vel::gpu
