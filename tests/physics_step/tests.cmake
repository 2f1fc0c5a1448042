# Eigen (header-only) is the reference of the solver and contact checks.
target_include_directories(${target} SYSTEM PRIVATE /usr/include/eigen3)
