# The stack reserve written into a Windows program's header: the main thread and
# every thread started without a size of its own get it. Run as
#   cmake -DOBJDUMP=<objdump> -DPROGRAM=<program.exe> -DWANT=<bytes> -P stack_reserve_test.cmake
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE headers RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} could not read ${PROGRAM}")
endif()
if(NOT headers MATCHES "SizeOfStackReserve[ \t]+([0-9a-fA-F]+)")
  message(FATAL_ERROR "no SizeOfStackReserve in the headers of ${PROGRAM}")
endif()
math(EXPR reserve "0x${CMAKE_MATCH_1}")
if(NOT reserve EQUAL WANT)
  message(FATAL_ERROR "${PROGRAM} reserves ${reserve} bytes of stack, not ${WANT}")
endif()
message(STATUS "${PROGRAM}: stack reserve ${reserve} bytes")
