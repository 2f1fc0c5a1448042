# Eigen (header-only) is the independent reference of the math routines.
target_include_directories(${target} SYSTEM PRIVATE /usr/include/eigen3)
