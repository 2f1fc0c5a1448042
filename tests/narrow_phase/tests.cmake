# Eigen (header-only) is the double-precision reference of the geometry tests.
target_include_directories(${target} SYSTEM PRIVATE /usr/include/eigen3)
# libccd (Debian's libccd-dev) is the reference GJK and penetration depth of
# the convex pair tests.
target_link_libraries(${target} PRIVATE ccd)
