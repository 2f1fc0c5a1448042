// The material stream: a 244-byte header, texture slot records, parameter
// records and shader records. Records whose slot, parameter, technique or
// variant lies outside the record's arrays are read (the stream stays in
// step) but not stored, with one warning per material.
#include <bit>
#include <algorithm>
#include <cstring>

#include "base/record.h"
#include "files/resources/resource.h"
#include "kiln/logging.h"
#include "math/constants.h"
#include "memory/memory_manager.h"
#include "renderer/material.h"
#include "renderer/shader_cache.h"
#include "resource_types/chunk.h"
#include "stream/bu_stream.h"
#include "vel/guest_call.h"

using vel::base::Rec;
using namespace vel::renderer;

namespace {

namespace mk = vel::math::k;

constexpr uint32_t kHeaderBytes = 244, kSlotRecordBytes = 140, kParameterRecordBytes = 32, kPassBlockBytes = 176;
constexpr uint32_t kK56 = 0x82067AC8u, kK120 = 0x82067B08u, kK244 = 0x82067B84u, kK328 = 0x82067BD8u;
constexpr uint32_t kK1348 = 0x82067FD4u;
constexpr uint32_t kRenderModeTable = 0x82068968u;
constexpr uint32_t kFindStringFromCrc = 0x820C66B0u;  // vel_HUDMgrBC_FindStringFromCRC (crc)
constexpr uint32_t kLoaderResourceRelease = 0x82172C38u;  // vel_RZResource_Release
constexpr uint32_t kTextStyleType = 25, kTextureType = 4;
constexpr uint32_t kTextBlockBytes = 76;
constexpr uint32_t kFlagText = 0x10, kFlagExtraSamplers = 0x00400000, kFlagOldFixupBlock = 0x2;
constexpr uint32_t kLoadFontTexture = 0x1, kLoadOldFixup = 0x2, kLoadOldHandle = 0x4;
constexpr uint16_t kParameterTiedToSlot = 0x0004;
constexpr uint32_t kTextModeWord = 0x3101;

RendererMaterial* M(uint8_t* base, uint32_t m) { return Rec<RendererMaterial>(base, m); }

struct Header {
  const uint8_t* bytes;
  uint32_t U32(uint32_t at) const { return uint32_t(bytes[at]) << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3]; }
  float F32(uint32_t at) const { return std::bit_cast<float>(U32(at)); }
  uint8_t U8(uint32_t at) const { return bytes[at]; }
};

// One warning per material for records outside the arrays.
struct OutOfRange {
  uint32_t material;
  bool said = false;
  void Warn(const char* what, uint32_t value) {
    if (said) return;
    said = true;
    KILN_LOG_WARN(vel, "[renderer] material {:08X}: {} {} lies outside the record: read and not stored", material,
                  what, value);
  }
};

uint32_t StreamWord(PPCContext& ctx, uint8_t* base, uint32_t s) {
  return vel::guest::Call<uint32_t>(&vel_BUStream_Read32, ctx, base, s);
}
void StreamRead(PPCContext& ctx, uint8_t* base, uint32_t s, uint32_t dest, uint32_t count) {
  vel::guest::Call(&vel_BUStream_Read, ctx, base, s, dest, count);
}

void StoreHeader(uint8_t* base, uint32_t m, const Header& h) {
  const float k244 = mk::F(base, kK244), k60 = mk::F(base, mk::kHalfA);
  RendererMaterial* r = M(base, m);
  r->renderFlags = h.U32(32);
  r->colour[3] = h.F32(44);
  r->word408 = h.U32(48);
  r->word412 = h.U32(52);
  r->floats424[0] = h.F32(56);
  r->floats424[1] = h.F32(60);
  r->word420 = h.U32(64);
  r->floats440[0] = h.F32(68);
  r->c62Bytes[0] = h.U8(72);
  r->c62Bytes[1] = h.U8(73);
  r->c62Bytes[2] = h.U8(74);
  r->alphaReference = h.U8(75);
  r->floats440[1] = h.F32(76);
  r->passCount = h.U32(80);
  r->float452 = h.F32(84) * k60;
  r->float464 = h.F32(84) * k60;
  r->float460 = h.F32(88);
  r->float500 = h.F32(92);
  r->float496 = h.F32(96);
  r->c63Slot = h.U8(119);
  r->colour[0] = float(h.U8(121)) * k244;
  r->colour[1] = float(h.U8(122)) * k244;
  r->colour[2] = float(h.U8(123)) * k244;
  r->float488 = h.F32(124);
  r->colour2[3] = float(h.U8(128)) * k244;
  r->colour2[0] = float(h.U8(129)) * k244;
  r->colour2[1] = float(h.U8(130)) * k244;
  r->colour2[2] = float(h.U8(131)) * k244;
  r->instanceSlot = h.U8(132);
  r->headerByte133 = h.U8(133);
  r->depthBias = h.F32(212);
  r->float388 = h.F32(216);
  for (uint32_t i = 0; i < 4; ++i) r->headerWords372[i] = h.U32(220 + 4 * i);
  r->float484 = h.F32(236);
  r->loadFlags = h.U32(240);
  r->floats432[0] = mk::F(base, mk::kZeroA);
  r->floats432[1] = mk::F(base, mk::kZeroA);
  r->float456 = mk::F(base, kK120);
}

void LoadTextBlock(PPCContext& ctx, uint8_t* base, uint32_t m, const Header& h) {
  if (const uint32_t old = M(base, m)->textBlock; old != 0) vel::memory::FreeUser(ctx, base, old);
  const uint32_t text = vel::memory::Alloc(ctx, base, kTextBlockBytes, 16);
  M(base, m)->textBlock = text;
  if (text == 0) return;
  auto* t = Rec<vel::be<uint32_t>>(base, text);
  t[0] = vel::guest::CallAt<uint32_t>(kFindStringFromCrc, ctx, base, h.U32(136));
  const uint32_t style = vel::guest::CallByName<uint32_t>("vel_RZResourceMgrBC_FindHandleByTypeCRC", ctx, base,
                                                          kTextStyleType, h.U32(140));
  t = Rec<vel::be<uint32_t>>(base, text);
  t[1] = style;
  RendererMaterial* r = M(base, m);
  r->textDefaults[0] = mk::F(base, kK328);
  r->textDefaults[1] = mk::F(base, kK56);
  r->textDefaults[2] = mk::F(base, kK1348);
  r->textDefaults[3] = mk::F(base, kK56);
  t[2] = h.U32(144);
  t[3] = h.U32(148);
  for (uint32_t i = 0; i < 6; ++i) t[4 + i] = h.U32(152 + 4 * i);
  r->textWord68 = h.U32(176);
  r->textWords72[0] = h.U32(180);
  r->textWords72[1] = h.U32(184);
  r->textWords80[0] = h.U32(188);
  r->textWords80[1] = h.U32(192);
  for (uint32_t i = 0; i < 4; ++i) r->textWords88[i] = h.U32(196 + 4 * i);
  r->textWords44[0] = uint32_t(t[2]);
  r->textWords44[1] = uint32_t(t[3]);
  if (const uint32_t held = r->textStyle; held != 0) vel::guest::CallAt(kLoaderResourceRelease, ctx, base, held);
  M(base, m)->textStyle = vel::guest::Call<uint32_t>(&vel_RZResourceMgrBC_GetResourceByHandle, ctx, base, style);
}

void LoadSlots(PPCContext& ctx, uint8_t* base, uint32_t m, uint32_t s, uint32_t count, uint32_t version,
               OutOfRange& range) {
  vel::guest::StackFrame frame(ctx, base, kSlotRecordBytes);
  const uint32_t rec = frame.local(0);
  for (uint32_t k = 0; k < count; ++k) {
    StreamRead(ctx, base, s, rec, kSlotRecordBytes);
    if (k >= kMaterialTextureSlots) {
      range.Warn("texture slot", k);
      continue;
    }
    const uint32_t crc = vel::base::Load32(base, rec);
    const uint8_t type = version >= 63 ? kiln::memory::Load<uint8_t>(base, rec + 4) : kiln::memory::Load<uint8_t>(base, rec + 7);
    const uint16_t parameter = version >= 63 ? kiln::memory::Load<uint8_t>(base, rec + 5) : 0;
    const uint32_t handle = vel::base::Load32(base, rec + 8);
    MaterialTextureSlot& slot = M(base, m)->slots[k];
    slot.resource = 0u;
    slot.type = type;
    slot.parameter = parameter;
    if (crc != 0) {
      const uint32_t resource = vel::guest::CallByName<uint32_t>("vel_RZResourceMgrBC_FindRecord", ctx, base,
                                                                 vel::resources::kResourceMgr, kTextureType, crc);
      M(base, m)->slots[k].resource = resource;
      M(base, m)->slots[k].handle = 0xFFFFFFFFu;
    } else {
      slot.handle = handle;
      if (version < 61 && handle != 0xFFFFFFFFu) M(base, m)->loadFlags = uint32_t(M(base, m)->loadFlags) | kLoadOldHandle;
    }
  }
}

void LoadParameters(PPCContext& ctx, uint8_t* base, uint32_t m, uint32_t s, uint32_t count, OutOfRange& range) {
  vel::guest::StackFrame frame(ctx, base, kParameterRecordBytes);
  const uint32_t rec = frame.local(0);
  for (uint32_t k = 0; k < count; ++k) {
    StreamRead(ctx, base, s, rec, kParameterRecordBytes);
    if (k >= kMaterialParameters) {
      range.Warn("parameter record", k);
      continue;
    }
    RendererMaterial* r = M(base, m);
    for (uint32_t i = 0; i < 4; ++i) r->parameterVectors[k][i] = kiln::memory::Load<float>(base, rec + 4 * i);
    r->parameterWords[k] = vel::base::Load32(base, rec + 16);
    MaterialParameter& p = r->parameters[k];
    p.flags = kiln::memory::Load<uint16_t>(base, rec + 20);
    p.mode = kiln::memory::Load<uint8_t>(base, rec + 22);
    p.slot = kiln::memory::Load<uint8_t>(base, rec + 23);
    p.byte4 = kiln::memory::Load<uint8_t>(base, rec + 24);
    if ((p.flags & kParameterTiedToSlot) != 0) {
      if (p.slot >= kMaterialTextureSlots) {
        range.Warn("parameter slot index", p.slot);
      } else if (r->slots[p.slot].resource == 0u) {
        p.missingSlot = p.slot;
      }
    }
  }
}

void LoadShaders(PPCContext& ctx, uint8_t* base, uint32_t m, uint32_t s, uint32_t groups, uint32_t per_group,
                 uint32_t version, OutOfRange& range) {
  vel::guest::StackFrame frame(ctx, base, kPassBlockBytes);
  const uint32_t pass = frame.local(0);
  for (uint64_t i = 0; i < uint64_t(groups) * per_group; ++i) {
    StreamRead(ctx, base, s, pass, kPassBlockBytes);
    StreamWord(ctx, base, s);
    uint32_t variant = StreamWord(ctx, base, s);
    const uint32_t technique = StreamWord(ctx, base, s);
    if (version < 62 && variant > 3) ++variant;
    const uint32_t flags = vel::base::Load32(base, pass + 16);
    if (flags & 0x2) {
      M(base, m)->scaleSlots[0] = kiln::memory::Load<uint8_t>(base, pass + 144);
      if (flags & 0x4) M(base, m)->scaleSlots[1] = kiln::memory::Load<uint8_t>(base, pass + 147);
    }
    const uint32_t vertex = vel::guest::Call<uint32_t>(&vel_ShaderStream_LoadVertexShaderCached, ctx, base, s);
    const uint32_t pixel = vel::guest::Call<uint32_t>(&vel_ShaderStream_LoadPixelShaderCached, ctx, base, s);
    if (technique >= kMaterialTechniques || variant >= kMaterialVariants) {
      range.Warn(technique >= kMaterialTechniques ? "technique" : "variant",
                 technique >= kMaterialTechniques ? technique : variant);
      if (vertex != 0) vel::guest::Call(&vel_ShaderCacheNode_ReleaseVertexShader, ctx, base, vertex);
      if (pixel != 0) vel::guest::Call(&vel_ShaderCacheNode_ReleasePixelShader, ctx, base, pixel);
      continue;
    }
    MaterialTechnique& t = M(base, m)->techniques[technique];
    t.vertex[variant] = vertex;
    t.pixel[variant] = pixel;
  }
}

}  // namespace

KILN_IMAGE_UNKNOWN("renderer: material render-mode table", kRenderModeTable, 16);

KILN_GUEST_FUNCTION(vel_Material_LoadFromStream, 0x821104B0) {
  const uint32_t m = ctx.r3.u32, s = ctx.r4.u32, chunk = ctx.r5.u32;
  const uint32_t version = kiln::memory::Load<uint16_t>(base, chunk + 4);
  OutOfRange range{m};
  vel::guest::Call(&vel_Material_ReleaseShaders, ctx, base, m);
  vel::guest::StackFrame frame(ctx, base, kHeaderBytes);
  const uint32_t header = frame.local(0);
  std::memset(Rec<uint8_t>(base, header), 0, kHeaderBytes);
  StreamRead(ctx, base, s, header, kHeaderBytes);
  uint8_t bytes[kHeaderBytes];
  std::memcpy(bytes, Rec<uint8_t>(base, header), kHeaderBytes);
  const Header h{bytes};
  StoreHeader(base, m, h);
  const uint32_t flags = M(base, m)->renderFlags;
  if (flags & kFlagText) LoadTextBlock(ctx, base, m, h);

  const uint32_t slot_records = h.U32(100), parameter_records = h.U32(104);
  const uint32_t n = std::min(slot_records, kMaterialTextureSlots);
  M(base, m)->slotCount = n;
  M(base, m)->parameterCount = std::min(parameter_records, kMaterialParameters);
  M(base, m)->sharedSampler172 = uint8_t(n);
  M(base, m)->slotCountPlusOne = uint8_t(n + 1);
  M(base, m)->sharedSampler120 = (flags & kFlagExtraSamplers) ? uint8_t(n + 2) : 0xFF;
  M(base, m)->sharedSampler16 = (flags & kFlagExtraSamplers) ? uint8_t(n + 3) : 0xFF;
  LoadSlots(ctx, base, m, s, slot_records, version, range);
  LoadParameters(ctx, base, m, s, parameter_records, range);

  M(base, m)->renderMode = vel::base::Load32(base, kRenderModeTable + 4 * M(base, m)->parameters[0].mode);
  if ((flags & kFlagText) != 0 && M(base, m)->textStyle != 0u) {
    const uint32_t font = vel::base::Load32(base, uint32_t(M(base, m)->textStyle) + 80);
    if (font != 0) {
      const uint32_t texture_word = vel::base::Load32(base, font + 144);
      M(base, m)->alphaReference = texture_word;
      M(base, m)->renderMode = kiln::memory::Load<uint8_t>(base, font + 140) == 0 ? kTextModeWord : 0u;
      if (texture_word != 0) M(base, m)->loadFlags = uint32_t(M(base, m)->loadFlags) | kLoadFontTexture;
    }
  }
  LoadShaders(ctx, base, m, s, h.U32(112), h.U32(108), version, range);
  if (version < 61 && (M(base, m)->parameterCount == 0u || M(base, m)->parameters[0].mode == 0) &&
      (flags & (kFlagExtraSamplers | kFlagOldFixupBlock)) == 0) {
    M(base, m)->loadFlags = uint32_t(M(base, m)->loadFlags) | kLoadOldFixup;
  }
  ctx.r3.u64 = vel::guest::Call<uint32_t>(&vel_LDChunk_End, ctx, base, chunk, s);
}
