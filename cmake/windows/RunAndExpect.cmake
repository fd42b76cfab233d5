# cmake -DCOMMAND=<list> -DEXPECT=<regex> [-DLOG=<file>] -P RunAndExpect.cmake
# Passes when the command exits 0 and its output matches EXPECT; the output is kept in LOG.

cmake_minimum_required(VERSION 3.22)
execute_process(COMMAND ${COMMAND} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE result)
if(LOG)
    file(WRITE "${LOG}" "${out}${err}")
endif()
if(NOT result EQUAL 0 OR NOT out MATCHES "${EXPECT}")
    message("${out}${err}")
    message(FATAL_ERROR "exit status ${result}; expected an exit status 0 and output matching \"${EXPECT}\"")
endif()
string(REGEX MATCH "${EXPECT}" line "${out}")
message(STATUS "${line}")
