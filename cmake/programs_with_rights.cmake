# The programs that the package installs with raised rights (brenval,
# brenvalfile, esao3-record) are linked to the system's shared C library, so
# that Debian's security updates of libc6 reach them; each package is built on
# the Debian release it is for (scripts/build-packages), against that
# release's C library. A client starts them once per measurement, and a run
# lasts about a millisecond: loading the shared libstdc++ (and libm and
# libgcc_s with it) at each start would cost a run more than its own work, so
# the parts of libstdc++ and libgcc that they use are linked in.

# Links TARGET so, and checks after each link that it still starts through
# the dynamic loader with the shared C library, and with no shared libstdc++
# or libgcc, as a hardened position-independent program.
function(esao3_link_program_with_rights target)
  target_link_options(${target} PRIVATE
      -static-libstdc++ -static-libgcc LINKER:--as-needed LINKER:--gc-sections)
  add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}> -DREADELF=${CMAKE_READELF}
              -P ${PROJECT_SOURCE_DIR}/cmake/check_program_with_rights.cmake
      VERBATIM)
endfunction()
