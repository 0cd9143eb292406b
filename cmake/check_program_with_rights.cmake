# Run after each link of a program installed with raised rights
# (cmake/programs_with_rights.cmake):
#   cmake -DPROGRAM=FILE -DREADELF=readelf -P check_program_with_rights.cmake
# Fails the build unless the program starts through the dynamic loader with
# the shared C library, needs no shared libstdc++ or libgcc, and keeps its
# hardening: position-independent, relocations read-only and resolved at start.
cmake_minimum_required(VERSION 3.18)

foreach(variable PROGRAM READELF)
  if(NOT ${variable})
    message(FATAL_ERROR "check_program_with_rights: ${variable} is not set")
  endif()
endforeach()

execute_process(COMMAND ${READELF} -W --file-header --program-headers --dynamic ${PROGRAM}
                OUTPUT_VARIABLE elf RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM}: readelf failed: ${errors}")
endif()

set(faults)
if(NOT elf MATCHES "Requesting program interpreter")
  list(APPEND faults "it names no program interpreter")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[([^]\n]+)\\]" needed_lines "${elf}")
set(needed)
foreach(line IN LISTS needed_lines)
  string(REGEX REPLACE ".*\\[([^]]+)\\]$" "\\1" library "${line}")
  list(APPEND needed ${library})
endforeach()
if(NOT "libc.so.6" IN_LIST needed)
  list(APPEND faults "it does not need the shared C library libc.so.6 (it needs: ${needed})")
endif()
foreach(library IN LISTS needed)
  if(library MATCHES "^lib(stdc\\+\\+|gcc_s)\\.so")
    list(APPEND faults "it needs the shared ${library}")
  endif()
endforeach()
if(NOT elf MATCHES "Type: +DYN")
  list(APPEND faults "it is not position-independent")
endif()
if(NOT elf MATCHES "GNU_RELRO")
  list(APPEND faults "it has no RELRO segment")
endif()
if(NOT elf MATCHES "\\(FLAGS\\)[^\n]*BIND_NOW")
  list(APPEND faults "its relocations are not all resolved at start (BIND_NOW)")
endif()

if(faults)
  list(JOIN faults "; " faults)
  message(FATAL_ERROR "${PROGRAM}: ${faults}")
endif()
