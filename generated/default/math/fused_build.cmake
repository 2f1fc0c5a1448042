# Included by cmake/TavelGuest.cmake for this subsystem (and by d3dx's
# subsystem.cmake), inside its loop: ${target} is the subsystem's object
# library, ${sources} its files. On x86-64 the files that define guest
# functions with VEL_MATH_FUNCTION are built a second time with the FMA
# instruction (math/fused_build.h). The choice of files is read when CMake
# runs: a file that starts using the macro needs a CMake re-run.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(fused_sources "")
  foreach(src IN LISTS sources)
    file(STRINGS ${src} fused_uses REGEX "^[ \t]*VEL_MATH_FUNCTION\\(" LIMIT_COUNT 1)
    if(fused_uses)
      list(APPEND fused_sources ${src})
    endif()
  endforeach()
  if(fused_sources)
    add_library(${target}_fused OBJECT ${fused_sources})
    set_target_properties(${target}_fused PROPERTIES CXX_VISIBILITY_PRESET ${visibility})
    target_link_libraries(${target}_fused PRIVATE ${name}_headers)
    target_compile_options(${target}_fused PRIVATE -mfma)
    target_compile_definitions(${target}_fused PRIVATE VEL_MATH_FUSED_BUILD=1)
    # The same unity batches and debug level as the plain build.
    tavel_fast_build(${target}_fused ${TAVEL_UNITY_BATCH_SIZE})
    list(APPEND objects $<TARGET_OBJECTS:${target}_fused>)
  endif()
endif()
