# The programs that the package installs with raised rights (brenval,
# brenvalfile, esao3-record) are linked to the system's shared C library, so
# that Debian's security updates of libc6 reach them; each package is built on
# the Debian release it is for (scripts/build-packages), against that
# release's C library. A client starts them once per measurement, and a run
# lasts about a millisecond: loading the shared libstdc++ (and libm and
# libgcc_s with it) at each start would cost a run more than its own work, so
# the parts of libstdc++ and libgcc that they use are linked in.

include(CheckLinkerFlag)
# Relative relocations packed (DT_RELR: binutils 2.38 and glibc 2.36, Debian 12
# on): the loader applies a few words' worth instead of some 470 entries of
# 24 bytes (12 on i386) at each start.
check_linker_flag(CXX "LINKER:-z,pack-relative-relocs" ESAO3_LINKER_PACKS_RELATIVE_RELOCATIONS)

# Links TARGET so, and checks after each link that it still starts through
# the dynamic loader with the shared C library, and with no shared libstdc++
# or libgcc, as a hardened position-independent program.
function(esao3_link_program_with_rights target)
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/programs/terminate_without_demangler.cpp)
  target_link_options(${target} PRIVATE
      -static-libstdc++ -static-libgcc LINKER:--as-needed LINKER:--gc-sections)
  if(ESAO3_LINKER_PACKS_RELATIVE_RELOCATIONS)
    target_link_options(${target} PRIVATE LINKER:-z,pack-relative-relocs)
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}> -DREADELF=${CMAKE_READELF}
              -P ${PROJECT_SOURCE_DIR}/cmake/check_program_with_rights.cmake
      VERBATIM)
endfunction()
