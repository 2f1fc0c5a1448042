# Eigen (header-only) is the double-precision reference of the geometry tests.
target_include_directories(${target} SYSTEM PRIVATE /usr/include/eigen3)
