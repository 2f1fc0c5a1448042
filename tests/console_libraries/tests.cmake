# Eigen (header-only) is the independent reference of the D3DX routines; the
# math tests' fixture gives the guest records and error measures.
target_include_directories(${target} SYSTEM PRIVATE /usr/include/eigen3)
target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/math)
