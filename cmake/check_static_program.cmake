# Run after each link of an installed program (cmake/static_programs.cmake):
#   cmake -DPROGRAM=FILE -DKIND=static-pie|static -DREADELF=readelf
#         [-DGCONV_DIRECTORY=DIR] -P check_static_program.cmake
# Fails the build when the program would need anything of the system at
# start: a loader, a shared library, a symbol version of some C library. A
# C library whose gconv folder is not DIR (the lib32 one for i386) fails too.
foreach(variable PROGRAM KIND READELF)
  if(NOT ${variable})
    message(FATAL_ERROR "check_static_program: ${variable} is not set")
  endif()
endforeach()

execute_process(COMMAND ${READELF} -W --file-header --program-headers --dynamic --dyn-syms ${PROGRAM}
                OUTPUT_VARIABLE elf RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM}: readelf failed: ${errors}")
endif()

set(faults)
if(elf MATCHES "INTERP|Requesting program interpreter")
  list(APPEND faults "it names a program interpreter")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*" needed "${elf}")
if(needed)
  list(APPEND faults "it needs shared libraries: ${needed}")
endif()
string(REGEX MATCHALL "[A-Za-z_0-9]+@+(GLIBC|GCC|CXXABI|GLIBCXX)_[0-9.]+" versioned "${elf}")
if(versioned)
  list(REMOVE_DUPLICATES versioned)
  list(APPEND faults "it needs versioned symbols: ${versioned}")
endif()
if(KIND STREQUAL "static-pie" AND NOT elf MATCHES "Type: +DYN")
  list(APPEND faults "it is not position-independent")
endif()
if(NOT elf MATCHES "GNU_RELRO")
  list(APPEND faults "it has no RELRO segment")
endif()
if(KIND STREQUAL "static-pie" AND NOT elf MATCHES "\\(FLAGS\\)[^\n]*BIND_NOW")
  list(APPEND faults "its relocations are not all resolved at start (BIND_NOW)")
endif()

if(GCONV_DIRECTORY)
  file(STRINGS ${PROGRAM} gconv_directories REGEX "^/.*/gconv$")
  if(gconv_directories AND NOT gconv_directories STREQUAL GCONV_DIRECTORY)
    list(APPEND faults "its C library takes its character sets from ${gconv_directories}, not ${GCONV_DIRECTORY}")
  endif()
endif()

if(faults)
  list(JOIN faults "; " faults)
  message(FATAL_ERROR "${PROGRAM} is not a self-contained ${KIND} program: ${faults}")
endif()
