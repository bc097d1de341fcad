# Runs a generator and fails when what it writes differs from the checked-in
# file it made.
#   cmake -DGENERATOR_COMMAND="<program;args...>" -DGENERATED=<file it writes>
#         -DCHECKED_IN=<file in the tree> -P check_generated.cmake
execute_process(COMMAND ${GENERATOR_COMMAND} ${GENERATED} RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the generator failed (${status}): ${GENERATOR_COMMAND}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${GENERATED} ${CHECKED_IN} RESULT_VARIABLE differs)
if(NOT differs EQUAL 0)
  message(FATAL_ERROR "${CHECKED_IN} is not what its generator writes (see ${GENERATED}); run the generator again")
endif()
