# Build-time settings for the many small translation units of guest code and
# test programs.
#
# Unity builds: CMake concatenates a batch of source files of one target into
# one translation unit, so the shared headers are parsed once per batch instead
# of once per file: TAVEL_UNITY_BATCH_SIZE files of guest code, or
# TAVEL_TEST_UNITY_BATCH_SIZE test files (larger and slower to compile, some
# with Eigen). Moderate batches keep the rebuild after editing one file short.
# The files of a batch share one translation unit, so file-local names (static
# functions, anonymous-namespace names, constants, `using namespace`, macros)
# must be unique across the target: CI compiles the guest code and the tests
# with one batch per target (scripts/unity_check.sh), so a clash fails there
# whatever the batch size.
#
# Debug information: guest code and tests get TAVEL_FAST_DEBUG_FLAGS (line
# tables: backtraces, addr2line and stepping by line still work) in
# RelWithDebInfo; runtime/ and src/ keep full debug information. A Debug build
# keeps full debug information everywhere.
option(TAVEL_UNITY_BUILD "Unity builds of guest code and test programs" ON)
set(TAVEL_UNITY_BATCH_SIZE 8 CACHE STRING "Guest source files per unity translation unit (0: one per target)")
set(TAVEL_TEST_UNITY_BATCH_SIZE 4 CACHE STRING "Test source files per unity translation unit (0: one per target)")
set(TAVEL_FAST_DEBUG_FLAGS "-g1" CACHE STRING "Debug flags of guest code and tests in RelWithDebInfo (empty: full)")

# tavel_fast_build(<target> <batch size>)
function(tavel_fast_build target batch)
  if(TAVEL_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH
                          UNITY_BUILD_BATCH_SIZE ${batch})
  endif()
  if(TAVEL_FAST_DEBUG_FLAGS)
    # Comes after the configuration's -g on the command line, so it wins.
    target_compile_options(${target} PRIVATE "$<$<CONFIG:RelWithDebInfo>:${TAVEL_FAST_DEBUG_FLAGS}>")
  endif()
endfunction()

# lld links the test programs, each of which holds the whole guest image,
# several times faster than ld.bfd (measured 4x in wall time), and it links in
# parallel as the image grows.
option(TAVEL_USE_LLD "Link with lld when it is installed" ON)
if(TAVEL_USE_LLD)
  find_program(TAVEL_LLD_PROGRAM ld.lld)
  if(TAVEL_LLD_PROGRAM)
    add_link_options(-fuse-ld=lld)
  endif()
endif()
