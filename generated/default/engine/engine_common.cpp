// Statics of the engine core that several of its files read: the engine
// manager record, its manager slots and the start-up words.
#include "engine/engine.h"
#include "kiln/guest_memory.h"

KILN_IMAGE_ZERO("engine manager record", vel::engine::kEngineMgr, sizeof(GEEngineMgr));
// 0x824E6644 to 0x824E66EB: launch data words, the manager slots and the
// command-line copy; the per-thread pool count at 0x824E665C is the base
// layer's.
KILN_IMAGE_ZERO("engine launch data words", vel::engine::kLaunchDataSize, 0x18);
KILN_IMAGE_ZERO("engine manager slots", vel::engine::kEngineMgrSlot - 8, 0x8C);
KILN_IMAGE_ZERO("engine start-up word", vel::engine::kStartupWord, 4);
KILN_IMAGE_ZERO("pending engine operations", vel::engine::kPendingOperations, 4);

namespace vel::engine {

float ImageFloat(uint8_t* base, uint32_t address) { return kiln::memory::Load<float>(base, address); }

}  // namespace vel::engine
