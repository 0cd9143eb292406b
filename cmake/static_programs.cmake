# The programs that ship are linked whole, the C library included, so that
# one build starts on every Debian release from 11 (glibc 2.31) on: linked to
# the shared C library, a program needs the symbol versions of the release it
# was built on (GLIBC_2.34 from crt1.o, GLIBC_2.35 from libgcc's unwinder on
# Debian 12). Linked whole, a run also skips the dynamic loader, most of what
# a run costs beyond its own work. As static PIE where the toolchain links
# it, so that the programs keep their random load address.
#
# Not under the sanitizers, whose run-time libraries are shared only, nor in
# the fuzzers' build: there the programs keep the shared C library and link
# the parts of libstdc++ and libgcc they use, as before.
#
# What a static C library still takes from the system at run time is data
# only: the locale files (setlocale), the character-set aliases of the gconv
# folder compiled into it, /etc/nsswitch.conf, /etc/passwd and /etc/group
# (its "files" service is built in). A character set or an NSS service that
# lives in a shared module would be loaded through its static dlopen, with a
# second, shared C library beside its own: an assertion ends the run on
# Debian 11, SIGFPE on Debian 13, and libnss_systemd crashes it on Debian 12
# itself. So the failure report converts its texts itself
# (frontend/failure_report.cpp), and the programs keep to the built-in files
# service (frontend/user_database.hpp).

include(CheckCXXSourceCompiles)

if(CMAKE_CXX_FLAGS MATCHES "-fsanitize" OR ESAO3_FUZZ)
  set(esao3_static_default OFF)
else()
  set(esao3_static_default ON)
endif()
option(ESAO3_STATIC_PROGRAMS
       "Link the installed programs statically, the C library included (not with sanitizers)"
       ${esao3_static_default})
if(ESAO3_STATIC_PROGRAMS AND CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  message(FATAL_ERROR "ESAO3_STATIC_PROGRAMS: the sanitizers' run-time libraries do not link statically")
endif()

set(ESAO3_STATIC_PIE OFF)
if(ESAO3_STATIC_PROGRAMS)
  set(CMAKE_REQUIRED_FLAGS "-fPIE")
  set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie)
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_source_compiles("#include <string>\nint main(int c, char** v) { return std::string(v[0]).size() == c; }"
                            ESAO3_CXX_LINKS_STATIC_PIE)
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  unset(CMAKE_REQUIRED_QUIET)
  set(ESAO3_STATIC_PIE ${ESAO3_CXX_LINKS_STATIC_PIE})
  if(NOT ESAO3_STATIC_PIE)
    message(STATUS "The toolchain links no static PIE: the programs are static at a fixed address")
  endif()

  # The static C library holds the path of its gconv folder. A 64-bit Debian
  # with both libc6-dev:i386 and libc6-dev-i386 has two 32-bit ones: the
  # multiarch one names /usr/lib/i386-linux-gnu/gconv, as an i386 Debian has
  # it, the lib32 one /usr/lib32/gconv, which an i386 Debian lacks. The
  # multiarch folder is searched first where the compiler would find the other.
  set(ESAO3_GCONV_DIRECTORY "")
  if(CMAKE_LIBRARY_ARCHITECTURE)
    set(multiarch_directory /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE})
    set(ESAO3_GCONV_DIRECTORY ${multiarch_directory}/gconv)
    separate_arguments(compiler_flags UNIX_COMMAND "${CMAKE_CXX_FLAGS}")
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${compiler_flags} -print-file-name=libc.a
                    OUTPUT_VARIABLE static_c_library OUTPUT_STRIP_TRAILING_WHITESPACE)
    file(REAL_PATH "${static_c_library}" static_c_library)
    set(ESAO3_STATIC_LINK_DIRECTORIES)
    if(EXISTS ${multiarch_directory}/libc.a AND
       NOT static_c_library STREQUAL "${multiarch_directory}/libc.a")
      set(ESAO3_STATIC_LINK_DIRECTORIES ${multiarch_directory})
    endif()
  endif()
endif()

# Links TARGET, an installed program, whole, and checks after each link that
# it needs nothing at run time: no loader, no shared library, no symbol
# version. Where ESAO3_STATIC_PROGRAMS is off, a program given PER_RUN (one
# that a client starts for each measurement) still links the parts of
# libstdc++ and libgcc it uses, whose loading would cost a run more than its
# own work; the others link as CMake would.
function(esao3_link_program target)
  cmake_parse_arguments(PARSE_ARGV 1 link "PER_RUN" "" "")
  if(NOT ESAO3_STATIC_PROGRAMS)
    if(link_PER_RUN)
      target_link_options(${target} PRIVATE
          -static-libstdc++ -static-libgcc LINKER:--as-needed LINKER:--gc-sections)
    endif()
    return()
  endif()
  target_link_options(${target} PRIVATE LINKER:--gc-sections)
  if(ESAO3_STATIC_PIE)
    set_target_properties(${target} PROPERTIES ESAO3_STATIC_PIE ON)
    target_link_options(${target} PRIVATE -static-pie)
    set(kind static-pie)
  else()
    target_link_options(${target} PRIVATE -static)
    set(kind static)
  endif()
  if(ESAO3_STATIC_LINK_DIRECTORIES)
    target_link_directories(${target} BEFORE PRIVATE ${ESAO3_STATIC_LINK_DIRECTORIES})
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}> -DKIND=${kind}
              -DREADELF=${CMAKE_READELF} -DGCONV_DIRECTORY=${ESAO3_GCONV_DIRECTORY}
              -P ${PROJECT_SOURCE_DIR}/cmake/check_static_program.cmake
      VERBATIM)
endfunction()
