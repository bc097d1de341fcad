# Lists the external functions that the library's archives define, with our
# own symbol lister, and fails on a free function outside any named
# namespace whose name has neither the library's prefix (`vexa_`, `_vexa_`,
# and `sframe_` for the SFrame library inside the ELF support) nor a place in
# the list of names kept on purpose.
#   cmake -DTALVO=<talvo> -DARCHIVES="<a;b;...>" -DKEPT=<file> -P check_library_names.cmake
file(STRINGS ${KEPT} kept_lines)
set(kept "")
foreach(line IN LISTS kept_lines)
  string(STRIP "${line}" line)
  if(line AND NOT line MATCHES "^#")
    list(APPEND kept "${line}")
  endif()
endforeach()

set(offenders "")
set(seen 0)
foreach(archive IN LISTS ARCHIVES)
  execute_process(COMMAND ${TALVO} -g --defined-only ${archive} RESULT_VARIABLE status
                  OUTPUT_VARIABLE listing ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "talvo failed on ${archive} (${status}): ${errors}")
  endif()
  # Weak definitions are inline functions some compilers emit out of line
  # (header helpers, clang's __clang_call_terminate): not the library's own.
  string(REGEX MATCHALL "[0-9a-f]+ [Ti] [^\n]+" rows "${listing}")
  foreach(row IN LISTS rows)
    math(EXPR seen "${seen} + 1")
    string(REGEX REPLACE "^[0-9a-f]+ . " "" symbol "${row}")
    # A C++ name outside any namespace or class is _Z<length><name>...;
    # nested names (_ZN...) and the standard library's (_ZSt...) pass.
    if(symbol MATCHES "^_Z([0-9]+)")
      set(length ${CMAKE_MATCH_1})
      string(LENGTH "_Z${length}" skip)
      string(SUBSTRING "${symbol}" ${skip} ${length} name)
    elseif(symbol MATCHES "^_Z")
      continue()
    else()
      set(name "${symbol}")
    endif()
    if(name MATCHES "^_?vexa_" OR name MATCHES "^sframe_")
      continue()
    endif()
    list(FIND kept "${name}" at)
    if(at EQUAL -1)
      list(APPEND offenders "${name} (${archive})")
    endif()
  endforeach()
endforeach()

if(seen LESS 100)
  message(FATAL_ERROR "only ${seen} external functions listed: the listing is not what this check expects")
endif()
if(offenders)
  list(REMOVE_DUPLICATES offenders)
  list(JOIN offenders "\n  " text)
  message(FATAL_ERROR "external functions without the library's prefix:\n  ${text}")
endif()
message(STATUS "${seen} external functions, all prefixed, namespaced or kept")
