# quarn_subsystem_library(<name> [DEPENDS <libs>...] [EXCLUDE <files>...])
# One static library from every .cc file of the calling directory but the
# excluded ones.
function(quarn_subsystem_library name)
  cmake_parse_arguments(ARG "" "" "DEPENDS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  foreach(file IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${file})
  endforeach()
  add_library(${name} STATIC ${sources})
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
endfunction()

# quarn_deliverable(<program> SOURCES <files>... [DEPENDS <libs>...])
# One executable per program of the suite, all placed in <build>/bin.
function(quarn_deliverable name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  # The C++ runtime linked in spares every run the loader's symbol binding of
  # a shared libstdc++, a millisecond of each short run. Sanitizer builds keep
  # the shared runtime their own libraries expect.
  if(NOT QUARN_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_link_options(${name} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
  # A program at a fixed address starts without the loader's relocation of
  # its tables, a copy-on-write fault for each page of them: about a tenth
  # of a short run.
  if(NOT QUARN_SANITIZE AND CMAKE_CXX_LINK_NO_PIE_SUPPORTED)
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  endif()
endfunction()
