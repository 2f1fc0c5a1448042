# Eigen (header-only) is the double-precision reference of the box/box tests.
target_include_directories(${target} SYSTEM PRIVATE /usr/include/eigen3)
