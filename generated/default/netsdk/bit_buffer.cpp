// The kit's bit buffer. Every read checks the bits left before it takes any;
// running out sets the failed flag and reads nothing.
#include <algorithm>
#include <cstring>

#include "base/record.h"
#include "kiln/logging.h"
#include "math/constants.h"
#include "netsdk/netsdk.h"

KILN_IMAGE_UNKNOWN("netsdk: ranged float step limit", vel::netsdk::kKitStepLimit, 4);

namespace vel::netsdk::bits {

namespace {

using vel::base::Rec;

NetSdkBitBuffer* BitBufferAt(uint8_t* base, uint32_t buffer) { return Rec<NetSdkBitBuffer>(base, buffer); }

// Makes room for `extra` more bits.
void ReserveBits(PPCContext& ctx, uint8_t* base, uint32_t buffer, uint32_t extra) {
  NetSdkBitBuffer* b = BitBufferAt(base, buffer);
  const uint64_t need_bits = uint64_t(b->bitCount) + extra;
  if (need_bits > 0x7FFFFFF8ull) {
    KILN_LOG_CRITICAL(vel, "[netsdk] bit buffer over {} bits", need_bits);
    std::abort();
  }
  const uint32_t need = uint32_t((need_bits + 7) / 8);
  if (need <= b->capacity && b->ownsData != 0) return;
  uint32_t capacity = std::max<uint32_t>({need, uint32_t(b->capacity) * 2, 64u});
  uint32_t block = Allocate(ctx, base, capacity);
  b = BitBufferAt(base, buffer);
  std::memset(Rec<uint8_t>(base, block), 0, capacity);
  const uint32_t old = b->data, used = b->sizeBytes;
  if (old != 0 && used != 0) std::memcpy(Rec<uint8_t>(base, block), Rec<uint8_t>(base, old), used);
  if (old != 0 && b->ownsData != 0) Deallocate(ctx, base, old);
  b = BitBufferAt(base, buffer);
  b->data = block;
  b->capacity = capacity;
  b->ownsData = 1;
}

bool TakeBits(uint8_t* base, uint32_t buffer, uint32_t n) {
  NetSdkBitBuffer* b = BitBufferAt(base, buffer);
  if (uint64_t(b->readPos) + n > b->bitCount) {
    b->failed = 1;
    return false;
  }
  return true;
}

bool BoundsMatch(uint8_t* base, uint32_t buffer, uint32_t tag) {
  KILN_LOG_WARN(vel, "[netsdk] bit buffer: bounds of a ranged value (tag {}) differ from the reader's", tag);
  (void)base;
  (void)buffer;
  return false;
}

// The offset of a ranged value within its span: FloorLog2(span) + 1 bits; a
// peer's offset past the span reads as the span.
void WriteSpanOffset(PPCContext& ctx, uint8_t* base, uint32_t buffer, uint32_t offset, uint32_t span) {
  WriteRaw(ctx, base, buffer, offset, RangeBits(span));
}
bool ReadSpanOffset(uint8_t* base, uint32_t buffer, uint32_t span, uint32_t& offset) {
  uint64_t q = 0;
  if (!ReadRaw(base, buffer, RangeBits(span), q)) return false;
  offset = uint32_t(std::min<uint64_t>(q, span));
  return true;
}

float KitFloat(uint8_t* base, uint32_t address) { return kiln::memory::Load<float>(base, address); }

// Steps per unit of a ranged float and the total step count of its range.
struct RangedSteps {
  uint32_t perUnit;
  float total;
  bool plain;
};

RangedSteps StepsOf(uint8_t* base, float min, float max, float precision) {
  if (!(precision > KitFloat(base, vel::math::k::kZero))) precision = -precision;
  const float unit = KitFloat(base, vel::math::k::kOne);
  const uint32_t n = ToUInt32Saturating(double(unit / precision));
  const float total = (max - min) * float(n);
  const bool plain = total > KitFloat(base, kKitStepLimit) || !(total == total);
  return {n, total, plain};
}

}  // namespace

void Init(PPCContext& ctx, uint8_t* base, uint32_t buffer, bool type_checking) {
  std::memset(Rec<uint8_t>(base, buffer), 0, sizeof(NetSdkBitBuffer));
  BitBufferAt(base, buffer)->classTable = kBitBufferClass;
  BitBufferAt(base, buffer)->typeChecking = type_checking ? 1 : 0;
  WriteRaw(ctx, base, buffer, type_checking ? 1 : 0, 1);
  BitBufferAt(base, buffer)->readPos = 1;  // the flag bit is the buffer's own
}

void InitFromBits(PPCContext& ctx, uint8_t* base, uint32_t buffer, uint32_t bytes, uint32_t bit_count) {
  std::memset(Rec<uint8_t>(base, buffer), 0, sizeof(NetSdkBitBuffer));
  BitBufferAt(base, buffer)->classTable = kBitBufferClass;
  const uint32_t size = uint32_t((uint64_t(bit_count) + 7) / 8);
  if (size != 0) {
    ReserveBits(ctx, base, buffer, bit_count);
    NetSdkBitBuffer* b = BitBufferAt(base, buffer);
    std::memcpy(Rec<uint8_t>(base, b->data), Rec<uint8_t>(base, bytes), size);
    b->bitCount = bit_count;
    b->sizeBytes = size;
  }
  uint64_t flag = 0;
  if (ReadRaw(base, buffer, 1, flag)) BitBufferAt(base, buffer)->typeChecking = uint8_t(flag);
}

void Release(PPCContext& ctx, uint8_t* base, uint32_t buffer) {
  NetSdkBitBuffer* b = BitBufferAt(base, buffer);
  if (b->data != 0 && b->ownsData != 0) Deallocate(ctx, base, b->data);
  b = BitBufferAt(base, buffer);
  b->data = 0;
  b->capacity = 0;
  b->ownsData = 0;
}

void WriteRaw(PPCContext& ctx, uint8_t* base, uint32_t buffer, uint64_t value, uint32_t n) {
  if (n == 0) return;
  ReserveBits(ctx, base, buffer, n);
  NetSdkBitBuffer* b = BitBufferAt(base, buffer);
  uint8_t* data = Rec<uint8_t>(base, b->data);
  uint32_t pos = b->bitCount;
  for (uint32_t i = 0; i < n; ++i, ++pos) {
    const uint8_t mask = uint8_t(1u << (pos & 7));
    if ((value >> i) & 1) {
      data[pos >> 3] |= mask;
    } else {
      data[pos >> 3] &= uint8_t(~mask);
    }
  }
  b->bitCount = pos;
  b->sizeBytes = (pos + 7) / 8;
}

bool ReadRaw(uint8_t* base, uint32_t buffer, uint32_t n, uint64_t& value) {
  value = 0;
  if (n > 64 || !TakeBits(base, buffer, n)) return false;
  NetSdkBitBuffer* b = BitBufferAt(base, buffer);
  const uint8_t* data = Rec<uint8_t>(base, b->data);
  uint32_t pos = b->readPos;
  for (uint32_t i = 0; i < n; ++i, ++pos) value |= uint64_t((data[pos >> 3] >> (pos & 7)) & 1) << i;
  b->readPos = pos;
  return true;
}

void WriteDataType(PPCContext& ctx, uint8_t* base, uint32_t buffer, uint32_t tag) {
  if (BitBufferAt(base, buffer)->typeChecking != 0) WriteRaw(ctx, base, buffer, tag & 31, 5);
}

bool ReadDataType(uint8_t* base, uint32_t buffer, uint32_t tag) {
  if (BitBufferAt(base, buffer)->typeChecking == 0) return true;
  uint64_t got = 0;
  if (!ReadRaw(base, buffer, 5, got)) return false;
  if (got != (tag & 31)) {
    KILN_LOG_WARN(vel, "[netsdk] bit buffer: type tag {} where {} was expected", got, tag);
    return false;
  }
  return true;
}

void WriteBool(PPCContext& ctx, uint8_t* base, uint32_t buffer, bool value) {
  WriteDataType(ctx, base, buffer, kTagBool);
  WriteRaw(ctx, base, buffer, value ? 1 : 0, 1);
}

bool ReadBool(uint8_t* base, uint32_t buffer, bool& value) {
  uint64_t v = 0;
  value = false;
  if (!ReadDataType(base, buffer, kTagBool) || !ReadRaw(base, buffer, 1, v)) return false;
  value = v != 0;
  return true;
}

void WriteUInt8(PPCContext& ctx, uint8_t* base, uint32_t buffer, uint8_t value) {
  WriteDataType(ctx, base, buffer, kTagUInt8);
  WriteRaw(ctx, base, buffer, value, 8);
}

bool ReadUInt8(uint8_t* base, uint32_t buffer, uint8_t& value) {
  uint64_t v = 0;
  if (!ReadDataType(base, buffer, kTagUInt8) || !ReadRaw(base, buffer, 8, v)) return false;
  value = uint8_t(v);
  return true;
}

void WriteInt32(PPCContext& ctx, uint8_t* base, uint32_t buffer, int32_t value) {
  WriteDataType(ctx, base, buffer, kTagInt32);
  WriteRaw(ctx, base, buffer, uint32_t(value), 32);
}

bool ReadInt32(uint8_t* base, uint32_t buffer, int32_t& value) {
  uint64_t v = 0;
  if (!ReadDataType(base, buffer, kTagInt32) || !ReadRaw(base, buffer, 32, v)) return false;
  value = int32_t(uint32_t(v));
  return true;
}

void WriteUInt32(PPCContext& ctx, uint8_t* base, uint32_t buffer, uint32_t value) {
  WriteDataType(ctx, base, buffer, kTagUInt32);
  WriteRaw(ctx, base, buffer, value, 32);
}

bool ReadUInt32(uint8_t* base, uint32_t buffer, uint32_t& value) {
  uint64_t v = 0;
  if (!ReadDataType(base, buffer, kTagUInt32) || !ReadRaw(base, buffer, 32, v)) return false;
  value = uint32_t(v);
  return true;
}

void WriteFloat32(PPCContext& ctx, uint8_t* base, uint32_t buffer, float value) {
  uint32_t word;
  std::memcpy(&word, &value, 4);
  WriteDataType(ctx, base, buffer, kTagFloat32);
  WriteRaw(ctx, base, buffer, word, 32);
}

bool ReadFloat32(uint8_t* base, uint32_t buffer, float& value) {
  uint64_t v = 0;
  if (!ReadDataType(base, buffer, kTagFloat32) || !ReadRaw(base, buffer, 32, v)) return false;
  const uint32_t word = uint32_t(v);
  std::memcpy(&value, &word, 4);
  return true;
}

void WriteRangedInt32(PPCContext& ctx, uint8_t* base, uint32_t buffer, int32_t value, int32_t min, int32_t max) {
  if (BitBufferAt(base, buffer)->typeChecking != 0) {
    WriteDataType(ctx, base, buffer, kTagRangedInt32);
    WriteInt32(ctx, base, buffer, min);
    WriteInt32(ctx, base, buffer, max);
  }
  const int32_t clamped = value < min ? min : (value > max ? max : value);
  WriteSpanOffset(ctx, base, buffer, uint32_t(clamped) - uint32_t(min), uint32_t(max) - uint32_t(min));
}

bool ReadRangedInt32(uint8_t* base, uint32_t buffer, int32_t& value, int32_t min, int32_t max) {
  if (BitBufferAt(base, buffer)->typeChecking != 0) {
    int32_t lo = 0, hi = 0;
    if (!ReadDataType(base, buffer, kTagRangedInt32) || !ReadInt32(base, buffer, lo) || !ReadInt32(base, buffer, hi))
      return false;
    if (lo != min || hi != max) return BoundsMatch(base, buffer, kTagRangedInt32);
  }
  uint32_t offset = 0;
  if (!ReadSpanOffset(base, buffer, uint32_t(max) - uint32_t(min), offset)) return false;
  value = int32_t(uint32_t(min) + offset);
  return true;
}

void WriteRangedUInt32(PPCContext& ctx, uint8_t* base, uint32_t buffer, uint32_t value, uint32_t min, uint32_t max,
                       bool with_bounds) {
  if (with_bounds && BitBufferAt(base, buffer)->typeChecking != 0) {
    WriteDataType(ctx, base, buffer, kTagRangedUInt32);
    WriteUInt32(ctx, base, buffer, min);
    WriteUInt32(ctx, base, buffer, max);
  }
  const uint32_t clamped = value < min ? min : (value > max ? max : value);
  WriteSpanOffset(ctx, base, buffer, clamped - min, max - min);
}

bool ReadRangedUInt32(uint8_t* base, uint32_t buffer, uint32_t& value, uint32_t min, uint32_t max, bool with_bounds) {
  if (with_bounds && BitBufferAt(base, buffer)->typeChecking != 0) {
    uint32_t lo = 0, hi = 0;
    if (!ReadDataType(base, buffer, kTagRangedUInt32) || !ReadUInt32(base, buffer, lo) ||
        !ReadUInt32(base, buffer, hi))
      return false;
    if (lo != min || hi != max) return BoundsMatch(base, buffer, kTagRangedUInt32);
  }
  uint32_t offset = 0;
  if (!ReadSpanOffset(base, buffer, max - min, offset)) return false;
  value = min + offset;
  return true;
}

void WriteRangedFloat32(PPCContext& ctx, uint8_t* base, uint32_t buffer, float value, float min, float max,
                        float precision) {
  if (BitBufferAt(base, buffer)->typeChecking != 0) {
    WriteDataType(ctx, base, buffer, kTagRangedFloat32);
    WriteFloat32(ctx, base, buffer, min);
    WriteFloat32(ctx, base, buffer, max);
    WriteFloat32(ctx, base, buffer, precision);
  }
  const RangedSteps s = StepsOf(base, min, max, precision);
  if (s.plain) {
    KILN_LOG_WARN(vel, "[netsdk] ranged float over [{}, {}] step {} has too many steps: sent plain", min, max,
                  precision);
    uint32_t word;
    std::memcpy(&word, &value, 4);
    WriteRaw(ctx, base, buffer, word, 32);
    return;
  }
  const float clamped = value < min ? min : (value > max ? max : value);
  const float scaled = (clamped - min) * float(s.perUnit) + KitFloat(base, vel::math::k::kHalf);
  const float q = scaled < s.total ? scaled : s.total;
  const uint32_t top = ToUInt32Saturating(double(s.total));
  WriteRaw(ctx, base, buffer, std::min(ToUInt32Saturating(double(q)), top), RangeBits(top));
}

bool ReadRangedFloat32(uint8_t* base, uint32_t buffer, float& value, float min, float max, float precision) {
  if (BitBufferAt(base, buffer)->typeChecking != 0) {
    float lo = 0, hi = 0, step = 0;
    if (!ReadDataType(base, buffer, kTagRangedFloat32) || !ReadFloat32(base, buffer, lo) ||
        !ReadFloat32(base, buffer, hi) || !ReadFloat32(base, buffer, step))
      return false;
    uint32_t a, b, c, d, e, f;
    std::memcpy(&a, &lo, 4), std::memcpy(&b, &min, 4), std::memcpy(&c, &hi, 4), std::memcpy(&d, &max, 4);
    std::memcpy(&e, &step, 4), std::memcpy(&f, &precision, 4);
    if (a != b || c != d || e != f) return BoundsMatch(base, buffer, kTagRangedFloat32);
  }
  const RangedSteps s = StepsOf(base, min, max, precision);
  uint64_t q = 0;
  if (s.plain) {
    if (!ReadRaw(base, buffer, 32, q)) return false;
    const uint32_t word = uint32_t(q);
    std::memcpy(&value, &word, 4);
    return true;
  }
  const uint32_t top = ToUInt32Saturating(double(s.total));
  if (!ReadRaw(base, buffer, RangeBits(top), q)) return false;
  // A peer's step count past the top of the range reads as the top, and
  // the value stays within [min, max].
  float v = min + float(std::min<uint32_t>(uint32_t(q), top)) / float(s.perUnit);
  if (v > max) v = max;
  if (!(v >= min)) v = min;
  value = v;
  return true;
}

void WriteBits(PPCContext& ctx, uint8_t* base, uint32_t buffer, uint32_t bytes, uint32_t n) {
  for (uint32_t done = 0; done < n; done += 8) {
    const uint8_t byte = kiln::memory::Load<uint8_t>(base, bytes + done / 8);
    WriteRaw(ctx, base, buffer, byte, std::min<uint32_t>(8, n - done));
  }
}

bool ReadBits(uint8_t* base, uint32_t buffer, uint32_t bytes, uint32_t n) {
  if (!TakeBits(base, buffer, n)) return false;
  for (uint32_t done = 0; done < n; done += 8) {
    uint64_t v = 0;
    const uint32_t take = std::min<uint32_t>(8, n - done);
    ReadRaw(base, buffer, take, v);
    uint8_t* out = Rec<uint8_t>(base, bytes + done / 8);
    if (take == 8) {
      *out = uint8_t(v);
    } else {
      const uint8_t mask = uint8_t((1u << take) - 1);
      *out = uint8_t((*out & ~mask) | (v & mask));
    }
  }
  return true;
}

bool ReadString(uint8_t* base, uint32_t buffer, uint32_t dest, uint32_t capacity, uint32_t& length) {
  length = 0;
  if (!ReadDataType(base, buffer, kTagString)) return false;
  uint32_t taken = 0;
  for (;;) {
    uint64_t c = 0;
    if (!ReadRaw(base, buffer, 8, c)) {
      if (capacity != 0) kiln::memory::Store<uint8_t>(base, dest + std::min(taken, capacity - 1), 0);
      return false;
    }
    if (c == 0) break;
    if (taken < capacity) kiln::memory::Store<uint8_t>(base, dest + taken, uint8_t(c));
    ++taken;
  }
  if (capacity != 0) kiln::memory::Store<uint8_t>(base, dest + std::min(taken, capacity - 1), 0);
  if (capacity != 0) kiln::memory::Store<uint8_t>(base, dest + capacity - 1, 0);
  length = taken;
  return true;
}

bool ReadBlob(uint8_t* base, uint32_t buffer, uint32_t dest, uint32_t& length) {
  const uint32_t room = length;
  uint32_t sent = 0;
  if (!ReadDataType(base, buffer, kTagBlob) || !ReadUInt32(base, buffer, sent)) return false;
  if (!TakeBits(base, buffer, uint32_t(std::min<uint64_t>(uint64_t(sent) * 8, 0xFFFFFFFFull))) ||
      uint64_t(sent) * 8 > 0xFFFFFFFFull) {
    BitBufferAt(base, buffer)->failed = 1;
    return false;
  }
  const uint32_t keep = std::min(sent, room);
  if (keep != 0) ReadBits(base, buffer, dest, keep * 8);
  BitBufferAt(base, buffer)->readPos = BitBufferAt(base, buffer)->readPos + (sent - keep) * 8;
  if (sent > room) KILN_LOG_WARN(vel, "[netsdk] byte block of {} bytes does not fit {} bytes", sent, room);
  length = sent;
  return true;
}

}  // namespace vel::netsdk::bits
