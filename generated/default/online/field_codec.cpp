// One field value onto the wire and back, chosen by the descriptor's type.
#include <cstring>

#include "base/record.h"
#include "kiln/fpcr.h"
#include "netsdk/netsdk.h"
#include "online/online.h"
#include "vel/guest_call.h"

KILN_IMAGE_STRING("online: text does not fit its field", vel::online::kTextTooLongFormat,
                  "text of %d bytes does not fit a field of %d bytes");

namespace {

namespace cb = vel::netsdk::bits;
using kiln::memory::Load;
using kiln::memory::Store;

struct CodecDesc {
  uint32_t type, lo, hi;
  float flo, fhi, precision;
};

CodecDesc CodecDescOf(uint8_t* base, uint32_t desc) {
  const auto* d = vel::base::Rec<OLNetFieldDesc>(base, desc);
  CodecDesc c{d->type, d->min, d->max, 0, 0, d->precision};
  std::memcpy(&c.flo, &c.lo, 4);
  std::memcpy(&c.fhi, &c.hi, 4);
  return c;
}

// Year, month, day, (byte 4 not sent), hour, minute, second.
struct CodecMember {
  uint32_t offset, width;
  int32_t min, max;
};
constexpr CodecMember kDateTimeMembers[] = {{0, 2, 2009, 2050}, {2, 1, 0, 12}, {3, 1, 0, 31},
                                            {5, 1, 0, 24},      {6, 1, 0, 60}, {7, 1, 0, 60}};
constexpr CodecMember kDurationMembers[] = {{0, 2, 0, 838}, {2, 1, 0, 60}, {3, 1, 0, 60}};

template <size_t N>
void WriteMembers(PPCContext& ctx, uint8_t* base, uint32_t buffer, uint32_t v, const CodecMember (&m)[N]) {
  for (const CodecMember& f : m) {
    const int32_t value = f.width == 2 ? Load<uint16_t>(base, v + f.offset) : Load<uint8_t>(base, v + f.offset);
    cb::WriteRangedInt32(ctx, base, buffer, value, f.min, f.max);
  }
}

template <size_t N>
void ReadMembers(uint8_t* base, uint32_t buffer, uint32_t v, const CodecMember (&m)[N]) {
  for (const CodecMember& f : m) {
    int32_t value = 0;
    if (!cb::ReadRangedInt32(base, buffer, value, f.min, f.max)) continue;
    if (f.width == 2) {
      Store<uint16_t>(base, v + f.offset, uint16_t(value));
    } else {
      Store<uint8_t>(base, v + f.offset, uint8_t(value));
    }
  }
}

void WriteWide(PPCContext& ctx, uint8_t* base, uint32_t buffer, uint32_t v, uint32_t tag) {
  cb::WriteDataType(ctx, base, buffer, tag);
  cb::WriteRaw(ctx, base, buffer, Load<uint64_t>(base, v), 64);
}

void ReadWide(uint8_t* base, uint32_t buffer, uint32_t v, uint32_t tag) {
  uint64_t value = 0;
  if (!cb::ReadDataType(base, buffer, tag) || !cb::ReadRaw(base, buffer, 64, value)) return;
  Store<uint64_t>(base, v, value);
}

}  // namespace

// (value pointer, descriptor, bit buffer)
KILN_GUEST_FUNCTION(OLNetField_Write, 0x821C0CD8) {
  using namespace vel::online;
  kiln::ppc::EnterScalarFpMode(ctx);
  const uint32_t v = ctx.r3.u32, desc = ctx.r4.u32, buffer = ctx.r5.u32;
  const CodecDesc d = CodecDescOf(base, desc);
  switch (d.type) {
    case kBool: cb::WriteBool(ctx, base, buffer, Load<uint32_t>(base, v) != 0); break;
    case kInt32: cb::WriteInt32(ctx, base, buffer, Load<int32_t>(base, v)); break;
    case kUInt32: cb::WriteUInt32(ctx, base, buffer, Load<uint32_t>(base, v)); break;
    case kInt64: WriteWide(ctx, base, buffer, v, vel::netsdk::kTagInt64); break;
    case kUInt64: WriteWide(ctx, base, buffer, v, vel::netsdk::kTagUInt64); break;
    case kRangedInt32:
      cb::WriteRangedInt32(ctx, base, buffer, Load<int32_t>(base, v), int32_t(d.lo), int32_t(d.hi));
      break;
    case kRangedUInt32: cb::WriteRangedUInt32(ctx, base, buffer, Load<uint32_t>(base, v), d.lo, d.hi, true); break;
    case kFloat: cb::WriteFloat32(ctx, base, buffer, Load<float>(base, v)); break;
    case kRangedFloat: case kRangedVec2: case kRangedVec3: {
      const uint32_t count = d.type == kRangedFloat ? 1 : (d.type == kRangedVec2 ? 2 : 3);
      for (uint32_t i = 0; i < count; ++i)
        cb::WriteRangedFloat32(ctx, base, buffer, Load<float>(base, v + 4 * i), d.flo, d.fhi, d.precision);
      break;
    }
    case kVec2: case kVec3:
      for (uint32_t i = 0; i < (d.type == kVec2 ? 2u : 3u); ++i) cb::WriteFloat32(ctx, base, buffer, Load<float>(base, v + 4 * i));
      break;
    case kString: {
      const uint32_t size = d.lo;
      if (size == 0) break;
      cb::WriteDataType(ctx, base, buffer, vel::netsdk::kTagString);
      uint32_t length = 0;
      while (length < size && Load<uint8_t>(base, v + length) != 0) ++length;
      cb::WriteBits(ctx, base, buffer, v, 8 * length);
      cb::WriteRaw(ctx, base, buffer, 0, 8);
      break;
    }
    case kBlob: {
      const uint32_t size = d.lo;
      if (size == 0) break;
      cb::WriteDataType(ctx, base, buffer, vel::netsdk::kTagBlob);
      cb::WriteUInt32(ctx, base, buffer, size);
      cb::WriteBits(ctx, base, buffer, v, 8 * size);
      break;
    }
    case kMatrix33: case kRangedMatrix33:
      vel::guest::Call(&OLNetField_WriteMatrix, ctx, base, v, desc, buffer);
      break;
    case kDateTime: WriteMembers(ctx, base, buffer, v, kDateTimeMembers); break;
    case kDuration: WriteMembers(ctx, base, buffer, v, kDurationMembers); break;
    default: break;
  }
}

// (destination pointer, descriptor, bit buffer)
KILN_GUEST_FUNCTION(OLNetField_Read, 0x821C1128) {
  using namespace vel::online;
  kiln::ppc::EnterScalarFpMode(ctx);
  const uint32_t v = ctx.r3.u32, desc = ctx.r4.u32, buffer = ctx.r5.u32;
  const CodecDesc d = CodecDescOf(base, desc);
  switch (d.type) {
    case kBool: {
      bool value = false;
      cb::ReadBool(base, buffer, value);
      Store<uint32_t>(base, v, value ? 1 : 0);
      break;
    }
    case kInt32: {
      int32_t value;
      if (cb::ReadInt32(base, buffer, value)) Store<int32_t>(base, v, value);
      break;
    }
    case kUInt32: {
      uint32_t value;
      if (cb::ReadUInt32(base, buffer, value)) Store<uint32_t>(base, v, value);
      break;
    }
    case kInt64: ReadWide(base, buffer, v, vel::netsdk::kTagInt64); break;
    case kUInt64: ReadWide(base, buffer, v, vel::netsdk::kTagUInt64); break;
    case kRangedInt32: {
      int32_t value;
      if (cb::ReadRangedInt32(base, buffer, value, int32_t(d.lo), int32_t(d.hi))) Store<int32_t>(base, v, value);
      break;
    }
    case kRangedUInt32: {
      uint32_t value;
      if (cb::ReadRangedUInt32(base, buffer, value, d.lo, d.hi, true)) Store<uint32_t>(base, v, value);
      break;
    }
    case kFloat: case kVec2: case kVec3:
      for (uint32_t i = 0; i < (d.type == kFloat ? 1u : (d.type == kVec2 ? 2u : 3u)); ++i) {
        float value;
        if (cb::ReadFloat32(base, buffer, value)) Store<float>(base, v + 4 * i, value);
      }
      break;
    case kRangedFloat: case kRangedVec2: case kRangedVec3:
      for (uint32_t i = 0; i < (d.type == kRangedFloat ? 1u : (d.type == kRangedVec2 ? 2u : 3u)); ++i) {
        float value;
        if (cb::ReadRangedFloat32(base, buffer, value, d.flo, d.fhi, d.precision)) Store<float>(base, v + 4 * i, value);
      }
      break;
    case kString: {
      const uint32_t size = d.lo;
      if (size == 0) break;
      uint32_t length = 0;
      if (cb::ReadString(base, buffer, v, size, length) && size < uint64_t(length) + 1)
        vel::guest::Call(&NetSdk_LogMessage, ctx, base, 1u, 432u, kTextTooLongFormat, length + 1, size);
      break;
    }
    case kBlob: {
      uint32_t length = d.lo;
      if (length != 0) cb::ReadBlob(base, buffer, v, length);
      break;
    }
    case kMatrix33: case kRangedMatrix33:
      vel::guest::Call(&OLNetField_ReadMatrix, ctx, base, v, desc, buffer);
      break;
    case kDateTime: ReadMembers(base, buffer, v, kDateTimeMembers); break;
    case kDuration: ReadMembers(base, buffer, v, kDurationMembers); break;
    default: break;
  }
}
