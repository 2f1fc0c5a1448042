// Verification of the fast guest setters against the console library's own
// bodies: run the fast setter, keep what it wrote, put the memory back, run
// the body and compare. Guest memory keeps what the body wrote; differences
// are logged (at most 40 reports of each form per run).
#pragma once

#include <cstdint>

namespace vel::gpu::fastguest {

// The region form: up to 7 byte ranges of guest memory, 128 bytes in all.
struct VerifyRegions {
  struct Region {
    uint8_t* at = nullptr;
    uint32_t length = 0;
  };
  Region regions[7];
  uint32_t count = 0;
  uint32_t total = 0;
  uint8_t before[128] = {};
  uint8_t hook[128] = {};

  void Add(uint8_t* at, uint32_t length);
  void Snapshot(uint8_t* into) const;
  void Restore(const uint8_t* from) const;
};

// The regions a texture, stream or index setter writes (step order of the setters).
VerifyRegions TextureRegions(uint8_t* base, uint32_t device, uint32_t sampler);
VerifyRegions StreamRegions(uint8_t* base, uint32_t device, uint32_t stream);
VerifyRegions IndexRegions(uint8_t* base, uint32_t device);

// Logs each region whose hook bytes differ from the xdk bytes (hex text).
void ReportVerify(const char* name, const VerifyRegions& regions, const uint8_t* xdk);

// The device-block form: three per-thread copies of the 24,704-byte block.
struct DeviceCompare {
  struct Range {
    uint32_t begin;
    uint32_t end;  // exclusive
  };
  uint8_t* before;
  uint8_t* hook;
  uint8_t* xdk;

  static DeviceCompare& ForThisThread();
  // Compares hook and xdk word by word outside the ranges; logs the first 12 differences.
  void Report(const char* name, const Range* ranges, uint32_t rangeCount) const;
};

using FastSetterFn = bool (*)(void* context);
using BodyFn = void (*)(void* context);

// Region verification: false when the fast setter refused (the body ran, nothing reported).
bool VerifyRegionsAgainstBody(const char* name, VerifyRegions& regions, FastSetterFn fast, BodyFn body,
                              void* context);
// Device-block verification of the block at `block` (host pointer).
bool VerifyDeviceAgainstBody(const char* name, uint8_t* block, FastSetterFn fast, BodyFn body, void* context,
                             const DeviceCompare::Range* ranges, uint32_t rangeCount);

// Tests: report counters back to 0.
void ResetVerifyReportsForTesting();

}  // namespace vel::gpu::fastguest
