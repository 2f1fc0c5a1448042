# Build-time settings for the many small translation units of guest code and
# test programs.
#
# Unity builds: CMake concatenates up to TAVEL_UNITY_BATCH_SIZE source files of
# one target into one translation unit, so the shared headers are parsed once
# per batch instead of once per file. A moderate batch keeps the rebuild after
# editing one file short. Every file of a batch shares one translation unit,
# so file-local names (static functions, anonymous-namespace names, constants,
# `using namespace`, macros) must be unique across the target: CI builds the
# guest code and the tests with one batch per target (scripts/unity_check.sh),
# so a clash fails there first.
#
# Debug information: guest code and tests get TAVEL_FAST_DEBUG_FLAGS (line
# tables: backtraces, addr2line and stepping by line still work) in
# RelWithDebInfo; runtime/ and src/ keep full debug information. A Debug build
# keeps full debug information everywhere.
option(TAVEL_UNITY_BUILD "Unity builds of guest code and test programs" ON)
set(TAVEL_UNITY_BATCH_SIZE 8 CACHE STRING "Source files per unity translation unit (0: one per target)")
set(TAVEL_FAST_DEBUG_FLAGS "-g1" CACHE STRING "Debug flags of guest code and tests in RelWithDebInfo (empty: full)")

function(tavel_fast_build target)
  if(TAVEL_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH
                          UNITY_BUILD_BATCH_SIZE ${TAVEL_UNITY_BATCH_SIZE})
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
