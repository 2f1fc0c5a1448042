// GPU memory sub-allocator: carves resources out of large blocks of one
// memory type. It only keeps books; the block source makes and frees the
// real memory, so the same code runs over Vulkan and in unit tests.
//
// Rules kept:
// - every allocation starts at a multiple of its alignment;
// - a linear resource (buffer, linear image) and an optimal-tiling image never
//   share a granularity page (bufferImageGranularity) inside one block;
// - freed ranges merge with free neighbours; an empty block goes back to the source;
// - dedicated allocations (on request, or larger than half a block) get a block of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace plume {

enum class ResourceTiling : uint8_t { Linear = 0, Optimal = 1 };

struct SubAllocation {
  uint32_t block = UINT32_MAX;  // index of the block in the allocator; UINT32_MAX = none
  uint64_t offset = 0;
  uint64_t size = 0;
  uint64_t memory = 0;          // the source's handle of the block's memory
  void* mapped = nullptr;       // host address of the range when the block is mapped
  bool dedicated = false;
  explicit operator bool() const { return block != UINT32_MAX; }
};

struct SubAllocatorStats {
  uint64_t blockCount = 0;       // blocks held, dedicated ones included
  uint64_t blockBytes = 0;
  uint64_t allocationCount = 0;
  uint64_t allocationBytes = 0;  // sizes as asked
  uint64_t dedicatedCount = 0;
  uint64_t dedicatedBytes = 0;
};

// Makes and frees the memory behind blocks. allocate returns false when the
// memory cannot be had; it fills the handle and the mapped address (null when
// the memory is not host-visible).
struct BlockSource {
  std::function<bool(uint64_t size, bool dedicated, uint64_t* memory, void** mapped)> allocate;
  std::function<void(uint64_t memory)> free;
};

class SubAllocator {
 public:
  SubAllocator(BlockSource source, uint64_t blockSize, uint64_t granularity);
  ~SubAllocator();
  SubAllocator(const SubAllocator&) = delete;
  SubAllocator& operator=(const SubAllocator&) = delete;

  // An empty result when the size is 0, the alignment is not a power of two or memory runs out.
  SubAllocation allocate(uint64_t size, uint64_t alignment, ResourceTiling tiling, bool dedicated = false);
  void free(const SubAllocation& allocation);

  SubAllocatorStats stats() const;
  uint64_t blockSize() const { return blockSize_; }
  uint64_t granularity() const { return granularity_; }

 private:
  struct Used {
    uint64_t size;
    ResourceTiling tiling;
  };
  struct Block {
    uint64_t memory = 0;
    void* mapped = nullptr;
    uint64_t size = 0;
    bool dedicated = false;
    bool live = false;
    std::map<uint64_t, uint64_t> freeRanges;  // offset -> size, merged
    std::map<uint64_t, Used> used;            // offset -> allocation
  };

  bool place(Block& block, uint64_t size, uint64_t alignment, ResourceTiling tiling, uint64_t* offset) const;
  uint32_t newBlock(uint64_t size, bool dedicated);
  void releaseBlock(uint32_t index);

  BlockSource source_;
  uint64_t blockSize_;
  uint64_t granularity_;
  std::vector<Block> blocks_;
  std::vector<uint32_t> freeSlots_;
  uint64_t allocationCount_ = 0;
  uint64_t allocationBytes_ = 0;
};

}  // namespace plume
