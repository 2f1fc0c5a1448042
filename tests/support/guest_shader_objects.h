// A guest test that lays out console shader objects in guest memory: the container
// at the object's pixel or vertex offset and the microcode elsewhere, its
// address in the object's microcode word.
#pragma once

#include <cstring>
#include <vector>

#include "gpu/shaders/guest_shaders.h"
#include "guest_fixture.h"
#include "shader_container_builder.h"

namespace tavel::test {

class ShaderObjectTest : public GuestTest {
 protected:
  uint32_t PlaceShaderObject(const ShaderContainerBuilder& b) {
    using namespace vel::gpu;
    const std::vector<uint8_t> c = b.Container(), code = b.Microcode();
    const uint32_t object = Alloc(kVertexContainerOffset + uint32_t(c.size()) + 16);
    std::memcpy(base() + object + (b.isPixel ? kPixelContainerOffset : kVertexContainerOffset), c.data(), c.size());
    const uint32_t micro = Alloc(uint32_t(code.size()));
    std::memcpy(base() + micro, code.data(), code.size());
    Store<uint32_t>(object + (b.isPixel ? kPixelMicrocodeWord : kVertexMicrocodeWord), micro);
    return object;
  }
};

}  // namespace tavel::test
