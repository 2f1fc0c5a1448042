// The guest Direct3D device block: the whole state of the console graphics
// device in one record of guest memory, shared by three parties. The
// renderer's guest code writes some words inline, this layer's Direct3D
// functions write it through their setters, and the GPU backend reads it
// when it captures a draw. Every offset below is part of that contract.
//
// Value bit n of a 64-bit mask is bit n of the big-endian word taken as a
// number (bit 63 is the top bit of its first byte).
#pragma once

#include <cstddef>
#include <cstdint>

#include "vel/be.h"

namespace xdk::d3d {

using vel::be;

inline constexpr uint32_t kDeviceBlockSize = 0x6080;
inline constexpr int kSamplers = 26;
inline constexpr int kStreams = 16;
inline constexpr int kRenderStateCount = 100;  // state values 0..396 in steps of 4
inline constexpr int kSamplerStateCount = 20;  // state values 0..76 in steps of 4

// Bits of the shader pending mask (+0x10).
inline constexpr uint64_t kShaderPendingPixelA = 1ull << 17;  // pixel shader; hierarchical-Z mode
inline constexpr uint64_t kShaderPendingVertex = 1ull << 19;  // vertex shader, declaration, stride
inline constexpr uint64_t kShaderPendingPixelB = 1ull << 20;  // pixel shader
inline constexpr uint64_t kShaderPendingDepth = (1ull << 11) | (1ull << 17);  // depth/stencil control
inline constexpr uint64_t kShaderPendingClip = (1ull << 7) | (1ull << 44);    // clip planes
inline constexpr uint64_t kShaderPendingColourWrite = 1ull << 37;
// Bits of the misc pending mask (+0x20).
inline constexpr uint64_t kMiscPendingConstants = 1ull << 56;  // booleans and loop constants
inline constexpr uint64_t kMiscPendingCommit = (1ull << 62) | (1ull << 63);

// Fetch pending bit of sampler s.
constexpr uint64_t FetchPendingBit(int sampler) { return 1ull << (31 - sampler); }
// Float-constant pending bit of register r (one bit per four registers).
constexpr uint64_t ConstantPendingBit(uint32_t reg) { return 1ull << (63 - reg / 4); }

// Register shadow words (device offsets), as the GPU backend's decoders read
// them.
namespace reg {
inline constexpr uint32_t kColourInfo0 = 0x2884;
inline constexpr uint32_t kClipEnableFlag = 0x28B4;  // 0x1000 while any user clip plane is on
inline constexpr uint32_t kScissorTopLeft = 0x28C4;  // x bits 0-14, y bits 16-30
inline constexpr uint32_t kScissorBottomRight = 0x28C8;
inline constexpr uint32_t kColourWriteMask = 0x28DC;  // four bits per target
inline constexpr uint32_t kBackStencilRefMask = 0x28FC;  // reference, mask, write mask (bits 0-7, 8-15, 16-23)
inline constexpr uint32_t kStencilRefMask = 0x2900;
inline constexpr uint32_t kAlphaRef = 0x2904;  // float
inline constexpr uint32_t kViewportXScale = 0x2908;
inline constexpr uint32_t kViewportXOffset = 0x290C;
inline constexpr uint32_t kViewportYScale = 0x2910;
inline constexpr uint32_t kViewportYOffset = 0x2914;
inline constexpr uint32_t kViewportZScale = 0x2918;
inline constexpr uint32_t kViewportZOffset = 0x291C;
inline constexpr uint32_t kDepthControl = 0x2934;
inline constexpr uint32_t kBlendControl0 = 0x2938;
inline constexpr uint32_t kColourControl = 0x293C;
inline constexpr uint32_t kClipControl = 0x2944;
inline constexpr uint32_t kModeControl = 0x2948;
inline constexpr uint32_t kViewportEnable = 0x294C;
inline constexpr uint32_t kBlendControl1 = 0x2958;
inline constexpr uint32_t kBlendControl2 = 0x295C;
inline constexpr uint32_t kBlendControl3 = 0x2960;
inline constexpr uint32_t kHalfPixel = 0x29C0;  // bit 0 set when HalfPixelOffset is 0
inline constexpr uint32_t kFrontSlopeScale = 0x2A50;
inline constexpr uint32_t kFrontOffset = 0x2A54;
inline constexpr uint32_t kBackSlopeScale = 0x2A58;
inline constexpr uint32_t kBackOffset = 0x2A5C;
}  // namespace reg

// The device block. Fields marked "ours" are bytes no other party names:
// this layer's own bookkeeping.
struct D3DDeviceBlock {
  be<uint64_t> vertexConstantPending;  // 0x0000
  be<uint64_t> pixelConstantPending;   // 0x0008
  be<uint64_t> shaderPending;          // 0x0010
  be<uint64_t> fetchPending;           // 0x0018
  be<uint64_t> miscPending;            // 0x0020
  be<uint32_t> ringStart;              // 0x0028 (ours: where KickOff rewinds to)
  be<uint32_t> ringCapacity;           // 0x002C (ours: bytes beyond the end word kept as margin)
  be<uint32_t> ringWrite;              // 0x0030 write position
  be<uint32_t> ringReserved34;         // 0x0034
  be<uint32_t> ringEnd;                // 0x0038 end
  be<uint32_t> ringReserved3C;         // 0x003C
  be<uint32_t> renderStateSetters[kRenderStateCount];    // 0x0040 + state value
  be<uint32_t> reserved1D0;                              // 0x01D0
  be<uint32_t> samplerStateSetters[kSamplerStateCount];  // 0x01D4 + state value
  uint8_t reserved224[0x0480 - 0x0224];
  be<uint32_t> fetch[32][6];  // 0x0480 texture fetch constants 0..25; vertex fetch of stream i at 0x0778 - 8i
  be<float> vertexConstants[256][4];  // 0x0780
  be<float> pixelConstants[256][4];   // 0x1780
  be<uint32_t> vertexBooleans[4];     // 0x2780
  be<uint32_t> pixelBooleans[4];      // 0x2790
  be<uint32_t> vertexLoops[16];       // 0x27A0
  be<uint32_t> pixelLoops[16];        // 0x27E0
  be<float> clipPlanes[6][4];         // 0x2820
  be<uint32_t> shadow[120];           // 0x2880 register shadow (reg::)
  uint8_t reserved2A60[0x2B08 - 0x2A60];
  be<uint32_t> ownerThread;           // 0x2B08
  uint8_t reserved2B0C[0x2B1C - 0x2B0C];
  be<uint32_t> releaseFence;          // 0x2B1C
  be<uint32_t> fenceRequiredMask;     // 0x2B20
  be<uint32_t> fence;                 // 0x2B24 (ours: the device's fence, raised by KickOff)
  be<uint32_t> frameCount;            // 0x2B28 (ours: Swap counts frames)
  be<uint32_t> reserved2B2C;
  be<uint32_t> submittedFence;        // 0x2B30
  uint8_t reserved2B34[0x2B3D - 0x2B34];
  uint8_t flags2B3D;                  // 0x2B3D
  uint8_t flags2B3E;                  // 0x2B3E: bit 1 released while idle, bit 7 vertex-shader flag
  uint8_t flags2B3F;                  // 0x2B3F
  uint8_t miscState;                  // 0x2B40
  uint8_t reserved2B41[0x2CC8 - 0x2B41];
  be<uint32_t> releaseRecordIndex;    // 0x2CC8 (n, kept 0)
  uint8_t reserved2CCC[0x2D70 - 0x2CCC];
  be<uint32_t> releaseRecordThread;   // 0x2D70 + 0x6C n: the owner stored on an idle release
  uint8_t reserved2D74[0x2FB8 - 0x2D74];
  be<uint32_t> vertexDeclaration;     // 0x2FB8
  uint8_t reserved2FBC[0x2FD0 - 0x2FBC];
  uint8_t expectedStrides[16];        // 0x2FD0 in words
  uint8_t reserved2FE0[4];
  be<uint32_t> hiZControl;            // 0x2FE4 mode in bits 20-22
  be<uint32_t> reserved2FE8;
  be<uint32_t> renderState212;        // 0x2FEC
  uint8_t reserved2FF0[0x3000 - 0x2FF0];
  be<uint32_t> requestedStencilEnable;  // 0x3000
  uint8_t reserved3004[0x302C - 0x3004];
  uint8_t mipFloor[kSamplers];        // 0x302C
  uint8_t mipCeiling[kSamplers];      // 0x3046
  uint8_t reserved3060[0x31F4 - 0x3060];
  be<uint32_t> indexBuffer;           // 0x31F4
  be<uint32_t> colourTargets[4];      // 0x31F8
  be<uint32_t> depthStencil;          // 0x3208
  be<uint32_t> streamSources[kStreams];  // 0x320C
  uint8_t reserved324C[4];
  uint8_t streamStrides[kStreams];    // 0x3250 in words
  be<uint32_t> textures[kSamplers];   // 0x3260
  be<float> viewport[6];              // 0x32C8 x, y, width, height, min z, max z
  be<uint32_t> reserved32E0;
  be<int32_t> scissor[4];             // 0x32E4 left, top, right, bottom
  be<uint32_t> pixelShader;           // 0x32F4
  be<uint32_t> vertexShader;          // 0x32F8
  uint8_t reserved32FC[0x3520 - 0x32FC];
  uint8_t bookkeeping[24];            // 0x3520 library bookkeeping
  uint8_t reserved3538[0x3604 - 0x3538];
  be<uint32_t> immediateEnd;          // 0x3604 end of the block BeginVertices reserved
  uint8_t reserved3608[0x3BE4 - 0x3608];
  uint8_t criticalSection[28];        // 0x3BE4 guards the idle release
  uint8_t reserved3C00[0x3C20 - 0x3C00];
  be<uint16_t> gamma[3][256];         // 0x3C20 red, green, blue (or 128 {base, delta} pairs each)
  // Ours from here on.
  be<uint32_t> requestedRenderStates[kRenderStateCount];                // 0x4220
  be<uint32_t> requestedSamplerStates[kSamplers][kSamplerStateCount];  // 0x43B0
  be<uint32_t> presentWidth;          // 0x4BD0 back buffer size of the present parameters
  be<uint32_t> presentHeight;         // 0x4BD4
  uint8_t reserved4BD8[kDeviceBlockSize - 0x4BD8];

  be<uint32_t>& Reg(uint32_t offset) { return shadow[(offset - 0x2880) / 4]; }
  be<uint32_t>* VertexFetch(int stream) {
    return reinterpret_cast<be<uint32_t>*>(reinterpret_cast<uint8_t*>(this) + 0x0778 - 8 * stream);
  }
};

static_assert(offsetof(D3DDeviceBlock, vertexConstantPending) == 0x0000);
static_assert(offsetof(D3DDeviceBlock, pixelConstantPending) == 0x0008);
static_assert(offsetof(D3DDeviceBlock, shaderPending) == 0x0010);
static_assert(offsetof(D3DDeviceBlock, fetchPending) == 0x0018);
static_assert(offsetof(D3DDeviceBlock, miscPending) == 0x0020);
static_assert(offsetof(D3DDeviceBlock, ringStart) == 0x0028);
static_assert(offsetof(D3DDeviceBlock, ringWrite) == 0x0030);
static_assert(offsetof(D3DDeviceBlock, ringEnd) == 0x0038);
static_assert(offsetof(D3DDeviceBlock, renderStateSetters) == 0x0040);
static_assert(offsetof(D3DDeviceBlock, samplerStateSetters) == 0x01D4);
static_assert(offsetof(D3DDeviceBlock, fetch) == 0x0480);
static_assert(offsetof(D3DDeviceBlock, fetch[26]) == 0x0480 + 24 * 26);
static_assert(offsetof(D3DDeviceBlock, vertexConstants) == 0x0780);
static_assert(offsetof(D3DDeviceBlock, pixelConstants) == 0x1780);
static_assert(offsetof(D3DDeviceBlock, vertexBooleans) == 0x2780);
static_assert(offsetof(D3DDeviceBlock, pixelBooleans) == 0x2790);
static_assert(offsetof(D3DDeviceBlock, vertexLoops) == 0x27A0);
static_assert(offsetof(D3DDeviceBlock, pixelLoops) == 0x27E0);
static_assert(offsetof(D3DDeviceBlock, clipPlanes) == 0x2820);
static_assert(offsetof(D3DDeviceBlock, shadow) == 0x2880);
static_assert(offsetof(D3DDeviceBlock, shadow[(reg::kClipEnableFlag - 0x2880) / 4]) == 0x28B4);
static_assert(offsetof(D3DDeviceBlock, shadow[(reg::kDepthControl - 0x2880) / 4]) == 0x2934);
static_assert(offsetof(D3DDeviceBlock, shadow[119]) == 0x2A5C);
static_assert(offsetof(D3DDeviceBlock, ownerThread) == 0x2B08);
static_assert(offsetof(D3DDeviceBlock, releaseFence) == 0x2B1C);
static_assert(offsetof(D3DDeviceBlock, fenceRequiredMask) == 0x2B20);
static_assert(offsetof(D3DDeviceBlock, submittedFence) == 0x2B30);
static_assert(offsetof(D3DDeviceBlock, flags2B3D) == 0x2B3D);
static_assert(offsetof(D3DDeviceBlock, flags2B3E) == 0x2B3E);
static_assert(offsetof(D3DDeviceBlock, flags2B3F) == 0x2B3F);
static_assert(offsetof(D3DDeviceBlock, miscState) == 0x2B40);
static_assert(offsetof(D3DDeviceBlock, releaseRecordIndex) == 0x2CC8);
static_assert(offsetof(D3DDeviceBlock, releaseRecordThread) == 0x2D70);
static_assert(offsetof(D3DDeviceBlock, vertexDeclaration) == 0x2FB8);
static_assert(offsetof(D3DDeviceBlock, expectedStrides) == 0x2FD0);
static_assert(offsetof(D3DDeviceBlock, hiZControl) == 0x2FE4);
static_assert(offsetof(D3DDeviceBlock, renderState212) == 0x2FEC);
static_assert(offsetof(D3DDeviceBlock, requestedStencilEnable) == 0x3000);
static_assert(offsetof(D3DDeviceBlock, mipFloor) == 0x302C);
static_assert(offsetof(D3DDeviceBlock, mipCeiling) == 0x3046);
static_assert(offsetof(D3DDeviceBlock, indexBuffer) == 0x31F4);
static_assert(offsetof(D3DDeviceBlock, colourTargets) == 0x31F8);
static_assert(offsetof(D3DDeviceBlock, depthStencil) == 0x3208);
static_assert(offsetof(D3DDeviceBlock, streamSources) == 0x320C);
static_assert(offsetof(D3DDeviceBlock, streamStrides) == 0x3250);
static_assert(offsetof(D3DDeviceBlock, textures) == 0x3260);
static_assert(offsetof(D3DDeviceBlock, viewport) == 0x32C8);
static_assert(offsetof(D3DDeviceBlock, scissor) == 0x32E4);
static_assert(offsetof(D3DDeviceBlock, pixelShader) == 0x32F4);
static_assert(offsetof(D3DDeviceBlock, vertexShader) == 0x32F8);
static_assert(offsetof(D3DDeviceBlock, bookkeeping) == 0x3520);
static_assert(offsetof(D3DDeviceBlock, immediateEnd) == 0x3604);
static_assert(offsetof(D3DDeviceBlock, criticalSection) == 0x3BE4);
static_assert(offsetof(D3DDeviceBlock, gamma) == 0x3C20);
static_assert(offsetof(D3DDeviceBlock, gamma[1]) == 0x3E20 && offsetof(D3DDeviceBlock, gamma[2]) == 0x4020);
static_assert(offsetof(D3DDeviceBlock, requestedRenderStates) == 0x4220);
static_assert(offsetof(D3DDeviceBlock, requestedSamplerStates) == 0x43B0);
static_assert(offsetof(D3DDeviceBlock, presentWidth) == 0x4BD0);
static_assert(sizeof(D3DDeviceBlock) == kDeviceBlockSize);

// Common header of every resource: the common word (type in bits 0-3, CPU
// lock count in units of 256), the reference count and the fence word.
struct D3DResourceHeader {
  be<uint32_t> common;    // +0x00
  be<uint32_t> refCount;  // +0x04
  be<uint32_t> fence;     // +0x08
  be<uint32_t> reserved0C;
  be<uint32_t> reserved10;
  be<uint32_t> dirtyRange;  // +0x14 0xFFFF0000: nothing dirty
};
static_assert(offsetof(D3DResourceHeader, refCount) == 0x04);
static_assert(offsetof(D3DResourceHeader, fence) == 0x08);
static_assert(offsetof(D3DResourceHeader, dirtyRange) == 0x14);

// Resource types (bits 0-3 of the common word).
inline constexpr uint32_t kTypeVertexBuffer = 1;
inline constexpr uint32_t kTypeIndexBuffer = 2;
inline constexpr uint32_t kTypeTexture = 3;
inline constexpr uint32_t kTypeSurface = 4;
inline constexpr uint32_t kTypeVertexDeclaration = 5;
inline constexpr uint32_t kTypeVertexShader = 6;
inline constexpr uint32_t kTypePixelShader = 7;
inline constexpr uint32_t kTypeCubeTexture = 8;
inline constexpr uint32_t kTypeVolumeTexture = 9;
// Set in the common word of objects this layer allocated (freed when their
// reference count reaches 0); headers callers built never carry it.
inline constexpr uint32_t kCommonOwnedByLibrary = 0x00080000;
inline constexpr uint32_t kCommonLockUnit = 0x100;
inline constexpr uint32_t kCommonLockMask = 0xFF00;

// Vertex and index buffer headers (32 bytes).
struct D3DBufferHeader {
  D3DResourceHeader resource;
  be<uint32_t> data;  // +0x18 vertex: address | 3 (fetch type); index: address
  be<uint32_t> size;  // +0x1C bytes
};
static_assert(offsetof(D3DBufferHeader, data) == 0x18 && sizeof(D3DBufferHeader) == 32);

// Surface header (48 bytes): the five words the GPU backend decodes at +24.
struct D3DSurfaceHeader {
  D3DResourceHeader resource;
  be<uint32_t> words[5];   // +0x18..+0x2B
  be<uint32_t> format;     // +0x2C the format code the header was built with (ours)
};
static_assert(offsetof(D3DSurfaceHeader, words) == 24 && sizeof(D3DSurfaceHeader) == 48);

// Texture header (52 bytes): resource header, a mip-address word of ours, the
// six fetch words at +0x1C.
struct D3DTextureHeader {
  D3DResourceHeader resource;
  be<uint32_t> formatCode;  // +0x18 the format code the header was built with (ours)
  be<uint32_t> fetch[6];    // +0x1C..+0x33
};
static_assert(offsetof(D3DTextureHeader, fetch) == 0x1C && sizeof(D3DTextureHeader) == 52);

}  // namespace xdk::d3d
