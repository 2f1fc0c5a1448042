// The physics world's record in the image's data: zeros until the engine's
// application-context creation initialises it.
#include "kiln/guest_function.h"
#include "physics/world/physics_world.h"

KILN_IMAGE_ZERO("physics world", vel::physics::world::kWorld, uint32_t(sizeof(PhysicsWorld)));
