# Eigen (header-only) is the reference of the rotation, inertia and impulse checks.
target_include_directories(${target} SYSTEM PRIVATE /usr/include/eigen3)
