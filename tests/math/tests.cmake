# Eigen (header-only) is the independent reference of the math routines.
target_include_directories(${target} SYSTEM PRIVATE /usr/include/eigen3)
# The whole program runs a second time on the build of the maths without the
# FMA instruction; the usual run takes the processor's choice (on x86-64 with
# FMA, the other build), so both builds pass the same tests on one machine.
gtest_discover_tests(${target} TEST_PREFIX "plain_maths." DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                     PROPERTIES TIMEOUT 120 ENVIRONMENT "VEL_MATH_BUILD=plain")
