// Guest entry points of the kit's bit buffer (results in r3: the buffer for
// the constructors, true or false for the reads).
#include "kiln/fpcr.h"
#include "kiln/guest_memory.h"
#include "netsdk/netsdk.h"

namespace bb = vel::netsdk::bits;
using kiln::memory::Store;

namespace {

// A read into the word or byte at r4: stored only when it succeeded; r3 the result.
template <typename T, typename Read>
void ReadIntoR4(PPCContext& ctx, uint8_t* base, Read read) {
  T v{};
  const bool ok = read(v);
  if (ok) Store<T>(base, ctx.r4.u32, v);
  ctx.r3.u64 = ok;
}

}  // namespace

KILN_GUEST_FUNCTION(NetSdkBitBuffer_Construct, 0) { bb::Init(ctx, base, ctx.r3.u32, ctx.r4.u8 != 0); }

KILN_GUEST_FUNCTION(NetSdkBitBuffer_FromBits, 0) { bb::InitFromBits(ctx, base, ctx.r3.u32, ctx.r4.u32, ctx.r5.u32); }

KILN_GUEST_FUNCTION(NetSdkBitBuffer_Destruct, 0) { bb::Release(ctx, base, ctx.r3.u32); }

KILN_GUEST_FUNCTION(NetSdkBitBuffer_writeBool, 0) { bb::WriteBool(ctx, base, ctx.r3.u32, ctx.r4.u8 != 0); }

KILN_GUEST_FUNCTION(NetSdkBitBuffer_readBool, 0) {
  bool v = false;
  const bool ok = bb::ReadBool(base, ctx.r3.u32, v);
  if (ok) Store<uint8_t>(base, ctx.r4.u32, v ? 1 : 0);
  ctx.r3.u64 = ok;
}

KILN_GUEST_FUNCTION(NetSdkBitBuffer_writeUInt8, 0) { bb::WriteUInt8(ctx, base, ctx.r3.u32, ctx.r4.u8); }

KILN_GUEST_FUNCTION(NetSdkBitBuffer_readUInt8, 0) {
  ReadIntoR4<uint8_t>(ctx, base, [&](uint8_t& v) { return bb::ReadUInt8(base, ctx.r3.u32, v); });
}

KILN_GUEST_FUNCTION(NetSdkBitBuffer_writeInt32, 0) { bb::WriteInt32(ctx, base, ctx.r3.u32, ctx.r4.s32); }

KILN_GUEST_FUNCTION(NetSdkBitBuffer_readInt32, 0) {
  ReadIntoR4<int32_t>(ctx, base, [&](int32_t& v) { return bb::ReadInt32(base, ctx.r3.u32, v); });
}

KILN_GUEST_FUNCTION(NetSdkBitBuffer_writeUInt32, 0) { bb::WriteUInt32(ctx, base, ctx.r3.u32, ctx.r4.u32); }

KILN_GUEST_FUNCTION(NetSdkBitBuffer_readUInt32, 0) {
  ReadIntoR4<uint32_t>(ctx, base, [&](uint32_t& v) { return bb::ReadUInt32(base, ctx.r3.u32, v); });
}

KILN_GUEST_FUNCTION(NetSdkBitBuffer_writeFloat32, 0) {
  bb::WriteFloat32(ctx, base, ctx.r3.u32, static_cast<float>(ctx.f1));
}

KILN_GUEST_FUNCTION(NetSdkBitBuffer_readFloat32, 0) {
  ReadIntoR4<float>(ctx, base, [&](float& v) { return bb::ReadFloat32(base, ctx.r3.u32, v); });
}

KILN_GUEST_FUNCTION(NetSdkBitBuffer_writeRangedInt32, 0) {
  bb::WriteRangedInt32(ctx, base, ctx.r3.u32, ctx.r4.s32, ctx.r5.s32, ctx.r6.s32);
}

KILN_GUEST_FUNCTION(NetSdkBitBuffer_readRangedInt32, 0) {
  ReadIntoR4<int32_t>(ctx, base, [&](int32_t& v) { return bb::ReadRangedInt32(base, ctx.r3.u32, v, ctx.r5.s32, ctx.r6.s32); });
}

KILN_GUEST_FUNCTION(NetSdkBitBuffer_writeRangedUInt32, 0) {
  bb::WriteRangedUInt32(ctx, base, ctx.r3.u32, ctx.r4.u32, ctx.r5.u32, ctx.r6.u32, ctx.r7.u8 != 0);
}

KILN_GUEST_FUNCTION(NetSdkBitBuffer_readRangedUInt32, 0) {
  ReadIntoR4<uint32_t>(ctx, base, [&](uint32_t& v) { return bb::ReadRangedUInt32(base, ctx.r3.u32, v, ctx.r5.u32, ctx.r6.u32, ctx.r7.u8 != 0); });
}

KILN_GUEST_FUNCTION(NetSdkBitBuffer_writeRangedFloat32, 0) {
  kiln::ppc::EnterScalarFpMode(ctx);
  bb::WriteRangedFloat32(ctx, base, ctx.r3.u32, float(ctx.f1), float(ctx.f2), float(ctx.f3), float(ctx.f4));
}

KILN_GUEST_FUNCTION(NetSdkBitBuffer_readRangedFloat32, 0) {
  kiln::ppc::EnterScalarFpMode(ctx);
  float v = 0;
  const bool ok = bb::ReadRangedFloat32(base, ctx.r3.u32, v, float(ctx.f1), float(ctx.f2), float(ctx.f3));
  if (ok) Store<float>(base, ctx.r4.u32, v);
  ctx.r3.u64 = ok;
}

KILN_GUEST_FUNCTION(NetSdkBitBuffer_writeDataType, 0) { bb::WriteDataType(ctx, base, ctx.r3.u32, ctx.r4.u32); }

KILN_GUEST_FUNCTION(NetSdkBitBuffer_readDataType, 0) { ctx.r3.u64 = bb::ReadDataType(base, ctx.r3.u32, ctx.r4.u32); }

KILN_GUEST_FUNCTION(NetSdkBitBuffer_writeBits, 0) { bb::WriteBits(ctx, base, ctx.r3.u32, ctx.r4.u32, ctx.r5.u32); }

KILN_GUEST_FUNCTION(NetSdkBitBuffer_readBits, 0) { ctx.r3.u64 = bb::ReadBits(base, ctx.r3.u32, ctx.r4.u32, ctx.r5.u32); }

KILN_GUEST_FUNCTION(NetSdkBitBuffer_readString, 0) {
  uint32_t length = 0;
  const uint32_t length_out = ctx.r6.u32;
  const bool ok = bb::ReadString(base, ctx.r3.u32, ctx.r4.u32, ctx.r5.u32, length);
  if (length_out != 0) Store<uint32_t>(base, length_out, length);
  ctx.r3.u64 = ok;
}

KILN_GUEST_FUNCTION(NetSdkBitBuffer_readBlob, 0) {
  const uint32_t length_io = ctx.r5.u32;
  uint32_t length = kiln::memory::Load<uint32_t>(base, length_io);
  const bool ok = bb::ReadBlob(base, ctx.r3.u32, ctx.r4.u32, length);
  if (ok) Store<uint32_t>(base, length_io, length);
  ctx.r3.u64 = ok;
}
