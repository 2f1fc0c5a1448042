# Guest code of one image: every directory below the image folder is one guest
# subsystem and becomes its own OBJECT library, found by globbing, so adding a
# file or a subsystem directory needs no edit here. Object libraries (never
# static archives) keep a host replacement's strong definition winning over the
# weak guest entry at link time.
#
# Defines <name>_OBJECTS (a list of $<TARGET_OBJECTS:...>) and an INTERFACE
# target <name>_headers carrying the include path of the image folder.
#
# Each subsystem library is a unity build with line-table debug information
# (tavel_fast_build, cmake/TavelBuildSpeed.cmake).
function(tavel_guest_image name dir visibility)
  add_library(${name}_headers INTERFACE)
  target_include_directories(${name}_headers INTERFACE ${dir} ${PROJECT_SOURCE_DIR}/generated/common)
  target_link_libraries(${name}_headers INTERFACE kilnruntime)
  set(objects "")
  file(GLOB top_sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(top_sources)
    add_library(${name}_root OBJECT ${top_sources})
    set_target_properties(${name}_root PROPERTIES CXX_VISIBILITY_PRESET ${visibility})
    target_link_libraries(${name}_root PRIVATE ${name}_headers)
    tavel_fast_build(${name}_root ${TAVEL_UNITY_BATCH_SIZE})
    list(APPEND objects $<TARGET_OBJECTS:${name}_root>)
  endif()
  file(GLOB children CONFIGURE_DEPENDS LIST_DIRECTORIES true ${dir}/*)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${child})
      file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${child}/*.cpp)
      if(sources)
        get_filename_component(sub ${child} NAME)
        set(target ${name}_${sub})
        add_library(${target} OBJECT ${sources})
        tavel_fast_build(${target} ${TAVEL_UNITY_BATCH_SIZE})
        set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET ${visibility})
        target_link_libraries(${target} PRIVATE ${name}_headers)
        list(APPEND objects $<TARGET_OBJECTS:${target}>)
        # A subsystem's own additions to its build (variables of this loop in scope).
        if(EXISTS ${child}/subsystem.cmake)
          include(${child}/subsystem.cmake)
        endif()
      endif()
    endif()
  endforeach()
  set(${name}_OBJECTS ${objects} PARENT_SCOPE)
endfunction()
