// libFuzzer target: arbitrary object library payloads (package chunk 4) read
// by the object library reader through the game-object manager's chunk-loader
// slot. Neighbours that are not built yet answer "no object".
#include <cstring>
#include <vector>

#include "../typed_objects/object_library_fixture.h"
#include "fuzz_support.h"

namespace {

using namespace tavel::test::objlib_test;
constexpr uint32_t kTagNoEmitter = 20, kTagNothing = 21;
// Neighbours that are not built yet, answering 0: the camera's parameter
// initialisers (by name), its set-up from the record and the stream's 16-bit
// read (by address).
const char* const kNothingNames[] = {vel::logic::camera::kInitPostFx, vel::logic::camera::kInitShadowMap};
constexpr uint32_t kNothingAddresses[] = {vel::stream::kRead16, 0x82100880u};

class LibraryEnvironment : public tavel::fuzz::FixtureEnvironment<ObjectLibraryTest> {
 public:
  LibraryEnvironment() {
    auto none = [](PPCContext& c, uint8_t*) { c.r3.u64 = 0; };
    rec_.effects[kTag3dNew] = none;
    rec_.effects[kTagPhysNew] = none;
    Name("vel_Emitter_AllocNode", &tavel::test::RecordRoutine<kTagNoEmitter>);
    rec_.effects[kTagNoEmitter] = none;
    for (const char* name : kNothingNames) Name(name, &tavel::test::RecordRoutine<kTagNothing>);
    for (uint32_t address : kNothingAddresses) Double(address, &tavel::test::RecordRoutine<kTagNothing>);
    rec_.effects[kTagNothing] = none;
    Store<uint32_t>(vel::stream::kFailHookWord, 0);  // a stream read past its end only fails
    // Counts from the data may ask for more than the heaps hold: the
    // allocation then fails instead of stopping the game.
    for (uint32_t heap : {General(), Small()}) {
      Heap(heap)->flags = uint32_t(Heap(heap)->flags) & ~vel::memory::kHeapFatalWhenExhausted;
    }
  }
  void Run(const uint8_t* data, size_t size) {
    rec_.calls.clear();
    distances_.clear();
    P()->objects = 0;
    std::vector<uint8_t> bytes(12 + size);
    const uint32_t header[3] = {__builtin_bswap32(4), 0, __builtin_bswap32(static_cast<uint32_t>(size))};
    std::memcpy(bytes.data(), header, 12);
    if (size != 0) std::memcpy(bytes.data() + 12, data, size);
    ReadBytes(bytes);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto* env = new LibraryEnvironment();
  env->Run(data, size);
  return 0;
}
