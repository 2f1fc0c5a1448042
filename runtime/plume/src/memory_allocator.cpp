#include <plume/memory_allocator.h>

#include <iterator>

namespace plume {

namespace {

uint64_t AlignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }
bool IsPowerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }
// Whether the last byte of one resource and the first byte of the next fall in one granularity page.
bool SamePage(uint64_t lastByteOfFirst, uint64_t firstByteOfSecond, uint64_t granularity) {
  return lastByteOfFirst / granularity == firstByteOfSecond / granularity;
}

}  // namespace

SubAllocator::SubAllocator(BlockSource source, uint64_t blockSize, uint64_t granularity)
    : source_(std::move(source)), blockSize_(blockSize), granularity_(IsPowerOfTwo(granularity) ? granularity : 1) {}

SubAllocator::~SubAllocator() {
  for (uint32_t i = 0; i < blocks_.size(); ++i) {
    if (blocks_[i].live) releaseBlock(i);
  }
}

bool SubAllocator::place(Block& block, uint64_t size, uint64_t alignment, ResourceTiling tiling, uint64_t* offset) const {
  for (const auto& [start, length] : block.freeRanges) {
    const uint64_t end = start + length;
    uint64_t o = AlignUp(start, alignment);
    // The allocation right before this free range (ranges are merged, so any
    // used range that ends at or before `start` and is the last one is it).
    auto next = block.used.lower_bound(start);
    if (next != block.used.begin()) {
      auto prev = std::prev(next);
      const uint64_t prevLast = prev->first + prev->second.size - 1;
      if (prev->second.tiling != tiling && SamePage(prevLast, o, granularity_)) {
        o = AlignUp(o, alignment > granularity_ ? alignment : granularity_);
      }
      if (o < prev->first + prev->second.size) continue;  // cannot happen with tiled ranges, kept as a guard
    }
    if (o + size > end || o + size < o) continue;
    if (next != block.used.end() && next->second.tiling != tiling && SamePage(o + size - 1, next->first, granularity_)) {
      continue;
    }
    *offset = o;
    return true;
  }
  return false;
}

uint32_t SubAllocator::newBlock(uint64_t size, bool dedicated) {
  uint64_t memory = 0;
  void* mapped = nullptr;
  if (!source_.allocate || !source_.allocate(size, dedicated, &memory, &mapped)) return UINT32_MAX;
  uint32_t index;
  if (!freeSlots_.empty()) {
    index = freeSlots_.back();
    freeSlots_.pop_back();
  } else {
    index = static_cast<uint32_t>(blocks_.size());
    blocks_.emplace_back();
  }
  Block& b = blocks_[index];
  b = Block{};
  b.memory = memory;
  b.mapped = mapped;
  b.size = size;
  b.dedicated = dedicated;
  b.live = true;
  b.freeRanges.emplace(0, size);
  return index;
}

void SubAllocator::releaseBlock(uint32_t index) {
  Block& b = blocks_[index];
  if (source_.free) source_.free(b.memory);
  b = Block{};
  freeSlots_.push_back(index);
}

SubAllocation SubAllocator::allocate(uint64_t size, uint64_t alignment, ResourceTiling tiling, bool dedicated) {
  if (size == 0 || !IsPowerOfTwo(alignment)) return {};
  SubAllocation result;
  if (dedicated || size > blockSize_ / 2) {
    const uint32_t index = newBlock(size, true);
    if (index == UINT32_MAX) return {};
    Block& b = blocks_[index];
    b.freeRanges.clear();
    b.used.emplace(0, Used{size, tiling});
    result = {index, 0, size, b.memory, b.mapped, true};
  } else {
    uint32_t index = UINT32_MAX;
    uint64_t offset = 0;
    for (uint32_t i = 0; i < blocks_.size(); ++i) {
      if (blocks_[i].live && !blocks_[i].dedicated && place(blocks_[i], size, alignment, tiling, &offset)) {
        index = i;
        break;
      }
    }
    if (index == UINT32_MAX) {
      index = newBlock(blockSize_, false);
      if (index == UINT32_MAX || !place(blocks_[index], size, alignment, tiling, &offset)) return {};
    }
    Block& b = blocks_[index];
    // Split the free range that holds [offset, offset + size).
    auto it = std::prev(b.freeRanges.upper_bound(offset));
    const uint64_t start = it->first, end = it->first + it->second;
    b.freeRanges.erase(it);
    if (offset > start) b.freeRanges.emplace(start, offset - start);
    if (offset + size < end) b.freeRanges.emplace(offset + size, end - (offset + size));
    b.used.emplace(offset, Used{size, tiling});
    result = {index, offset, size, b.memory, b.mapped ? static_cast<uint8_t*>(b.mapped) + offset : nullptr, false};
  }
  ++allocationCount_;
  allocationBytes_ += size;
  return result;
}

void SubAllocator::free(const SubAllocation& allocation) {
  if (!allocation || allocation.block >= blocks_.size()) return;
  Block& b = blocks_[allocation.block];
  auto used = b.used.find(allocation.offset);
  if (!b.live || used == b.used.end()) return;  // not ours, or freed twice
  const uint64_t size = used->second.size;
  b.used.erase(used);
  --allocationCount_;
  allocationBytes_ -= size;
  if (b.used.empty()) {
    releaseBlock(allocation.block);
    return;
  }
  uint64_t start = allocation.offset, end = allocation.offset + size;
  auto next = b.freeRanges.lower_bound(start);
  if (next != b.freeRanges.end() && next->first == end) {
    end += next->second;
    next = b.freeRanges.erase(next);
  }
  if (next != b.freeRanges.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second == start) {
      start = prev->first;
      b.freeRanges.erase(prev);
    }
  }
  b.freeRanges.emplace(start, end - start);
}

SubAllocatorStats SubAllocator::stats() const {
  SubAllocatorStats s;
  for (const Block& b : blocks_) {
    if (!b.live) continue;
    ++s.blockCount;
    s.blockBytes += b.size;
    if (b.dedicated) {
      ++s.dedicatedCount;
      s.dedicatedBytes += b.size;
    }
  }
  s.allocationCount = allocationCount_;
  s.allocationBytes = allocationBytes_;
  return s;
}

}  // namespace plume
