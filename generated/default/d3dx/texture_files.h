// D3DX texture files: a texture from a PNG or JPEG file in guest memory
// (guest 0x8225B960) and a texture saved as JPEG into an in-memory buffer
// object (guest 0x8225AD58).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kiln/guest_function.h"

namespace xdk {

KILN_GUEST_DECLARE(D3DXCreateTextureFromFileInMemoryEx);  // 15 arguments, positions 8-14 on the stack
KILN_GUEST_DECLARE(D3DXSaveTextureToFileInMemory);        // (buffer out, file format, texture, palette)
KILN_GUEST_DECLARE(D3DXBuffer_Release);                   // the buffer's class table slot 2
KILN_GUEST_DECLARE(D3DXBuffer_GetBufferPointer);          // slot 3
KILN_GUEST_DECLARE(D3DXBuffer_GetBufferSize);             // slot 4

namespace d3dx {

inline constexpr int kJpegQuality = 90;

// How the saver reads level 0 of a texture as RGBA rows: by default out of
// guest memory; the GPU backend can put a read-back of resolved pixels here.
using TextureReader = bool (*)(uint8_t* base, uint32_t texture, std::vector<uint8_t>& rgba, uint32_t& width,
                               uint32_t& height);
void SetTextureReader(TextureReader reader);  // null: the guest-memory reader

// Decodes a PNG or JPEG file (detected by signature) of exactly `size` bytes
// into RGBA rows; false for any other, corrupt or truncated file.
// file_format: 1 JPEG, 3 PNG (the D3DX numbering).
bool DecodeImage(const uint8_t* data, size_t size, std::vector<uint8_t>& rgba, uint32_t& width, uint32_t& height,
                 uint32_t& file_format);

}  // namespace d3dx
}  // namespace xdk
