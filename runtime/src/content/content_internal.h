// Shared between the runtime's content files.
#pragma once

namespace kiln::content::internal {
// Forgets the package roots Create mounted (a new run's table starts empty).
void ForgetMounts();
}  // namespace kiln::content::internal
