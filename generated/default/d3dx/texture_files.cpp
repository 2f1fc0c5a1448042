// The D3DX texture-file routines: a texture from a PNG or JPEG file in guest
// memory (decoded with the host libpng and libjpeg) and a texture saved as a
// JPEG file in an in-memory buffer object. The encoded data is outside input
// (mods can supply packages): every read is bounded by the given size, and a
// corrupt or truncated file gives a negative status with nothing created.
#include "d3dx/texture_files.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "d3d/call_trace.h"
#include "d3d/device_internal.h"
#include "d3d/graphics_memory.h"
#include "d3d/textures.h"
#include "vel/guest_call.h"

namespace xdk {

namespace d3dx {

namespace {

constexpr uint32_t kErrInvalidData = 0x88760B59u;  // D3DXERR_INVALIDDATA
constexpr uint32_t kDefaultSize = 0xFFFFFFFEu;     // the file's own size
constexpr uint32_t kDefault = 0xFFFFFFFFu;         // size: rounded up to a power of two; levels: full chain
constexpr uint32_t kArgbFormat = 0x18280186u;      // A8R8G8B8, tiled
constexpr uint32_t kMaxImageSide = 8192;           // the GPU's largest texture side
constexpr uint32_t kFileFormatJpeg = 1, kFileFormatPng = 3;  // D3DXIMAGE_FILEFORMAT

// ---- PNG ---------------------------------------------------------------------

struct PngSource {
  const uint8_t* data;
  size_t size;
  size_t at;
};

void PngRead(png_structp png, png_bytep out, png_size_t n) {
  auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
  if (n > src->size - src->at) png_error(png, "truncated");
  std::memcpy(out, src->data + src->at, n);
  src->at += n;
}

void PngWarning(png_structp, png_const_charp) {}
// Errors end the decode quietly (the caller logs one line for the file).
[[noreturn]] void PngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// RGBA8 rows of a PNG; false for any error (libpng's longjmp lands here).
bool DecodePngInto(const uint8_t* data, size_t size, std::vector<uint8_t>& rgba, uint32_t& w, uint32_t& h) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, &PngError, &PngWarning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  PngSource src{data, size, 0};
  std::vector<png_bytep>* rows = new std::vector<png_bytep>();
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    delete rows;
    return false;
  }
  png_set_user_limits(png, kMaxImageSide, kMaxImageSide);
  png_set_read_fn(png, &src, &PngRead);
  png_read_info(png, info);
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  w = png_get_image_width(png, info);
  h = png_get_image_height(png, info);
  if (w == 0 || h == 0 || png_get_rowbytes(png, info) != size_t(w) * 4) png_error(png, "unexpected layout");
  rgba.assign(size_t(w) * h * 4, 0);
  rows->resize(h);
  for (uint32_t y = 0; y < h; ++y) (*rows)[y] = rgba.data() + size_t(y) * w * 4;
  png_read_image(png, rows->data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  delete rows;
  return true;
}

// ---- JPEG ------------------------------------------------------------------

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

[[noreturn]] void JpegErrorExit(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

// Warnings (level -1: a premature end, corrupt data recovered by filling)
// count as errors: a damaged file is refused, never shown half decoded.
void JpegMessage(j_common_ptr cinfo, int level) {
  if (level < 0) std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

bool DecodeJpegInto(const uint8_t* data, size_t size, std::vector<uint8_t>& rgba, uint32_t& w, uint32_t& h) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = &JpegErrorExit;
  err.mgr.emit_message = &JpegMessage;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  if (cinfo.image_width == 0 || cinfo.image_height == 0 || cinfo.image_width > kMaxImageSide ||
      cinfo.image_height > kMaxImageSide) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  cinfo.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  w = cinfo.output_width;
  h = cinfo.output_height;
  rgba.assign(size_t(w) * h * 4, 0);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = rgba.data() + size_t(cinfo.output_scanline) * w * 4;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

bool EncodeJpeg(const std::vector<uint8_t>& rgba, uint32_t w, uint32_t h, std::vector<uint8_t>& out) {
  jpeg_compress_struct cinfo;
  JpegError err;
  unsigned char* buffer = nullptr;
  unsigned long length = 0;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = &JpegErrorExit;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &buffer, &length);
  cinfo.image_width = w;
  cinfo.image_height = h;
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_EXT_RGBA;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, kJpegQuality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < h) {
    JSAMPROW row = const_cast<uint8_t*>(rgba.data()) + size_t(cinfo.next_scanline) * w * 4;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  out.assign(buffer, buffer + length);
  jpeg_destroy_compress(&cinfo);
  std::free(buffer);
  return true;
}

// ---- Pixels ------------------------------------------------------------------

uint32_t NextPowerOfTwo(uint32_t v) {
  uint32_t p = 1;
  while (p < v) p <<= 1;
  return p;
}

// Point-sampled resize of an RGBA image (only when the caller asks for a
// size other than the file's).
std::vector<uint8_t> Resize(const std::vector<uint8_t>& src, uint32_t sw, uint32_t sh, uint32_t dw, uint32_t dh) {
  std::vector<uint8_t> out(size_t(dw) * dh * 4);
  for (uint32_t y = 0; y < dh; ++y) {
    const uint32_t sy = uint32_t(uint64_t(y) * sh / dh);
    for (uint32_t x = 0; x < dw; ++x) {
      const uint32_t sx = uint32_t(uint64_t(x) * sw / dw);
      std::memcpy(&out[(size_t(y) * dw + x) * 4], &src[(size_t(sy) * sw + sx) * 4], 4);
    }
  }
  return out;
}

// The next level by the box filter: each texel the mean of the 2 x 2 texels
// it covers (a side of 1 covers 1).
std::vector<uint8_t> BoxDown(const std::vector<uint8_t>& src, uint32_t sw, uint32_t sh, uint32_t& dw, uint32_t& dh) {
  dw = std::max(1u, sw / 2);
  dh = std::max(1u, sh / 2);
  std::vector<uint8_t> out(size_t(dw) * dh * 4);
  for (uint32_t y = 0; y < dh; ++y) {
    const uint32_t y0 = std::min(2 * y, sh - 1), y1 = std::min(2 * y + 1, sh - 1);
    for (uint32_t x = 0; x < dw; ++x) {
      const uint32_t x0 = std::min(2 * x, sw - 1), x1 = std::min(2 * x + 1, sw - 1);
      for (int c = 0; c < 4; ++c) {
        const uint32_t sum = src[(size_t(y0) * sw + x0) * 4 + c] + src[(size_t(y0) * sw + x1) * 4 + c] +
                             src[(size_t(y1) * sw + x0) * 4 + c] + src[(size_t(y1) * sw + x1) * 4 + c];
        out[(size_t(y) * dw + x) * 4 + c] = uint8_t((sum + 2) / 4);
      }
    }
  }
  return out;
}

// Stores an RGBA level into the texture as big-endian ARGB words.
void StoreLevel(uint8_t* base, uint32_t texture, const kiln::graphics::texture_util::GuestTextureLayout& layout,
                uint32_t level, const std::vector<uint8_t>& rgba, uint32_t w, uint32_t h) {
  const auto* t = d3d::At<d3d::D3DTextureHeader>(base, texture);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t address = d3d::TexelAddress(t, layout, level, x, y);
      if (address == 0) continue;
      const uint8_t* p = &rgba[(size_t(y) * w + x) * 4];
      *d3d::At<vel::be<uint32_t>>(base, address) = uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 |
                                                   uint32_t(p[1]) << 8 | p[2];
    }
  }
}

// Reads level 0 of a 32-bit texture out of guest memory (the saver's default
// reader).
bool ReadGuestLevel0(uint8_t* base, uint32_t texture, std::vector<uint8_t>& rgba, uint32_t& w, uint32_t& h) {
  const auto* t = d3d::At<d3d::D3DTextureHeader>(base, texture);
  const auto* info = kiln::graphics::FormatInfo::Get(uint32_t(t->formatCode) & 0x3F);
  if (info == nullptr || info->is_compressed() || info->bytes_per_block() != 4) return false;
  const auto layout = d3d::HeaderLayout(t);
  if (!layout.valid) return false;
  const uint32_t w2 = t->fetch[2];
  w = (w2 & 0x1FFF) + 1;
  h = ((w2 >> 13) & 0x1FFF) + 1;
  rgba.assign(size_t(w) * h * 4, 0);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t address = d3d::TexelAddress(t, layout, 0, x, y);
      if (address == 0) return false;
      const uint32_t v = *d3d::At<vel::be<uint32_t>>(base, address);
      uint8_t* p = &rgba[(size_t(y) * w + x) * 4];
      p[0] = uint8_t(v >> 16);
      p[1] = uint8_t(v >> 8);
      p[2] = uint8_t(v);
      p[3] = uint8_t(v >> 24);
    }
  }
  return true;
}

std::atomic<TextureReader> g_reader{&ReadGuestLevel0};

uint32_t StackArg(PPCContext& ctx, uint8_t* base, uint32_t position) {
  return *d3d::At<vel::be<uint32_t>>(base, ctx.r1.u32 + 0x54 + 8 * (position - 8));
}

}  // namespace

void SetTextureReader(TextureReader reader) { g_reader.store(reader ? reader : &ReadGuestLevel0); }

bool DecodeImage(const uint8_t* data, size_t size, std::vector<uint8_t>& rgba, uint32_t& w, uint32_t& h,
                 uint32_t& file_format) {
  static constexpr uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (size >= 8 && std::memcmp(data, kPng, 8) == 0) {
    file_format = kFileFormatPng;
    return DecodePngInto(data, size, rgba, w, h);
  }
  if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) {
    file_format = kFileFormatJpeg;
    return DecodeJpegInto(data, size, rgba, w, h);
  }
  return false;
}

}  // namespace d3dx

// HRESULT D3DXCreateTextureFromFileInMemoryEx(device, data, size, width,
// height, levels, usage, format, pool, filter, mip filter, colour key, image
// info, palette, texture out): positions 8-14 on the stack.
KILN_GUEST_FUNCTION(D3DXCreateTextureFromFileInMemoryEx, 0x8225B960) {
  XDK_D3D_TRACE("D3DXCreateTextureFromFileInMemoryEx");
  const uint32_t data = ctx.r4.u32, size = ctx.r5.u32;
  uint32_t want_w = ctx.r6.u32, want_h = ctx.r7.u32, levels = ctx.r8.u32, format = ctx.r10.u32;
  const uint32_t info_out = d3dx::StackArg(ctx, base, 12), texture_out = d3dx::StackArg(ctx, base, 14);
  ctx.r3.u64 = d3d::kD3DErrInvalidCall;
  if (data < d3d::kNullLimit || size == 0 || texture_out < d3d::kNullLimit ||
      uint64_t(data) + size > 0x100000000ull) {
    return;
  }
  if (format == 0 || format == d3dx::kDefault) format = d3dx::kArgbFormat;
  if ((format & 0x3F) != (d3dx::kArgbFormat & 0x3F)) {
    XDK_D3D_LOG_ONCE("[d3dx] texture files load into 8:8:8:8 formats only; format {:#x} refused", format);
    return;
  }
  std::vector<uint8_t> rgba;
  uint32_t w = 0, h = 0, file_format = 0;
  if (!d3dx::DecodeImage(d3d::At<uint8_t>(base, data), size, rgba, w, h, file_format)) {
    KILN_LOG_WARN(vel, "[d3dx] image at {:#x} ({} bytes) is not a readable PNG or JPEG file", data, size);
    ctx.r3.u64 = d3dx::kErrInvalidData;
    return;
  }
  const uint32_t file_w = w, file_h = h;
  if (want_w == 0 || want_w == d3dx::kDefaultSize) want_w = w;
  if (want_h == 0 || want_h == d3dx::kDefaultSize) want_h = h;
  if (want_w == d3dx::kDefault) want_w = d3dx::NextPowerOfTwo(w);
  if (want_h == d3dx::kDefault) want_h = d3dx::NextPowerOfTwo(h);
  if (want_w > d3dx::kMaxImageSide || want_h > d3dx::kMaxImageSide) return;
  if (want_w != w || want_h != h) {
    rgba = d3dx::Resize(rgba, w, h, want_w, want_h);
    w = want_w;
    h = want_h;
  }
  if (levels == d3dx::kDefault) levels = 0;
  const uint32_t texture = d3d::CreateTexture(base, w, h, 1, levels, format, d3d::kTypeTexture);
  if (texture == 0) {
    ctx.r3.u64 = d3d::kD3DErrOutOfMemory;
    return;
  }
  const auto* t = d3d::At<d3d::D3DTextureHeader>(base, texture);
  const auto layout = d3d::HeaderLayout(t);
  const uint32_t last = (uint32_t(t->fetch[4]) >> 6) & 0xF;
  d3dx::StoreLevel(base, texture, layout, 0, rgba, w, h);
  for (uint32_t level = 1; level <= last; ++level) {
    uint32_t nw = 0, nh = 0;
    rgba = d3dx::BoxDown(rgba, w, h, nw, nh);
    w = nw;
    h = nh;
    d3dx::StoreLevel(base, texture, layout, level, rgba, w, h);
  }
  if (info_out >= d3d::kNullLimit) {
    auto put = [&](uint32_t offset, uint32_t v) { *d3d::At<vel::be<uint32_t>>(base, info_out + offset) = v; };
    put(0, file_w);
    put(4, file_h);
    put(8, 1);
    put(12, 1);
    put(16, d3dx::kArgbFormat);
    put(20, d3d::kTypeTexture);
    put(24, file_format);
  }
  *d3d::At<vel::be<uint32_t>>(base, texture_out) = texture;
  ctx.r3.u64 = 0;
}

// The in-memory file of the saver (ours): +0 class table, +4 reference
// count, +8 data address, +12 size; the class table at +16 (slots 2, 3, 4:
// Release, GetBufferPointer, GetBufferSize; 0 and 1 unset), the data at +64.
namespace d3dx {
namespace {
constexpr uint32_t kBufferTable = 16, kBufferData = 64;
}  // namespace
}  // namespace d3dx

KILN_GUEST_FUNCTION(D3DXBuffer_Release, 0) {
  const uint32_t buffer = ctx.r3.u32;
  ctx.r3.u64 = 0;
  if (buffer < d3d::kNullLimit) return;
  auto* count = d3d::At<vel::be<uint32_t>>(base, buffer + 4);
  if (*count == 0) return;
  *count = *count - 1;
  ctx.r3.u64 = uint32_t(*count);
  if (*count == 0) d3d::FreeGraphicsMemory(buffer);
}

KILN_GUEST_FUNCTION(D3DXBuffer_GetBufferPointer, 0) {
  ctx.r3.u64 = uint32_t(*d3d::At<vel::be<uint32_t>>(base, ctx.r3.u32 + 8));
}

KILN_GUEST_FUNCTION(D3DXBuffer_GetBufferSize, 0) {
  ctx.r3.u64 = uint32_t(*d3d::At<vel::be<uint32_t>>(base, ctx.r3.u32 + 12));
}

// HRESULT D3DXSaveTextureToFileInMemory(buffer out, file format, texture,
// palette): format 1 (JPEG) of level 0, read through the texture reader.
KILN_GUEST_FUNCTION(D3DXSaveTextureToFileInMemory, 0x8225AD58) {
  XDK_D3D_TRACE("D3DXSaveTextureToFileInMemory");
  const uint32_t out = ctx.r3.u32, file_format = ctx.r4.u32, texture = ctx.r5.u32;
  ctx.r3.u64 = d3d::kD3DErrInvalidCall;
  if (out < d3d::kNullLimit || texture < d3d::kNullLimit) return;
  if (file_format != d3dx::kFileFormatJpeg) {
    XDK_D3D_LOG_ONCE("[d3dx] saving textures as file format {} is not modelled (JPEG only)", file_format);
    return;
  }
  std::vector<uint8_t> rgba, jpeg;
  uint32_t w = 0, h = 0;
  if (!d3dx::g_reader.load()(base, texture, rgba, w, h) || !d3dx::EncodeJpeg(rgba, w, h, jpeg)) return;
  const uint32_t buffer = d3d::AllocGraphicsMemory(base, d3dx::kBufferData + uint32_t(jpeg.size()));
  if (buffer == 0) {
    ctx.r3.u64 = d3d::kD3DErrOutOfMemory;
    return;
  }
  auto put = [&](uint32_t offset, uint32_t v) { *d3d::At<vel::be<uint32_t>>(base, buffer + offset) = v; };
  put(0, buffer + d3dx::kBufferTable);
  put(4, 1);
  put(8, buffer + d3dx::kBufferData);
  put(12, uint32_t(jpeg.size()));
  put(d3dx::kBufferTable + 8, vel::guest::AddressOf(&D3DXBuffer_Release));
  put(d3dx::kBufferTable + 12, vel::guest::AddressOf(&D3DXBuffer_GetBufferPointer));
  put(d3dx::kBufferTable + 16, vel::guest::AddressOf(&D3DXBuffer_GetBufferSize));
  std::memcpy(d3d::At<uint8_t>(base, buffer + d3dx::kBufferData), jpeg.data(), jpeg.size());
  *d3d::At<vel::be<uint32_t>>(base, out) = buffer;
  ctx.r3.u64 = 0;
}

}  // namespace xdk
