# The hardening that Debian's own packages get: what Debian 12's
#   DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CXXFLAGS/CPPFLAGS/LDFLAGS
# gives, the same on amd64 and i386 (its PIE is the compiler's default there),
# and the stack-clash and control-flow protection that dpkg-buildflags adds in
# later Debian releases. Written out rather than asked of dpkg-buildflags, so
# that a build elsewhere gets the same. Every target defined after this file
# is included gets them, the benchmark's C references too: they stand for the
# least a program so built can cost.
include(CheckCXXCompilerFlag)
include(CheckPIESupported)

add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)

# Where the compiler or the target lacks one (-fcf-protection is x86 only),
# the check fails and the flag is left out.
foreach(flag -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "ESAO3_CXX_HAS${flag}" has_flag)
  check_cxx_compiler_flag(${flag} ${has_flag})
  if(${has_flag})
    add_compile_options(${flag})
  endif()
endforeach()

# _FORTIFY_SOURCE works only with the optimiser: at -O0 (Debug) the C library
# warns instead, which -Werror refuses. Nor under the sanitizers (the
# sanitizer builds and the fuzzers'): AddressSanitizer intercepts memcpy,
# read and the like but not the C library's checked variants that
# _FORTIFY_SOURCE calls instead (__memcpy_chk, __read_chk), so it would miss
# what they touch. A level given in CMAKE_CXX_FLAGS is kept.
if(NOT CMAKE_CXX_FLAGS MATCHES "_FORTIFY_SOURCE|-fsanitize" AND NOT ESAO3_FUZZ)
  add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
endif()

# PIE, with -fPIE rather than CMake's -fPIC for the static libraries: their
# code goes only into executables, and -fPIC would let every global function
# be interposed, so not inlined. A program linked with -static (the
# benchmark's harness) stays a plain static executable: -static overrides -pie.
check_pie_supported(LANGUAGES CXX)
if(CMAKE_CXX_LINK_PIE_SUPPORTED)
  add_compile_options(
      "$<$<IN_LIST:$<TARGET_PROPERTY:TYPE>,EXECUTABLE;STATIC_LIBRARY;OBJECT_LIBRARY>:-fPIE>")
  add_link_options("$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-pie>")
endif()

# Relocations resolved at start and their tables made read-only.
add_link_options(LINKER:-z,relro LINKER:-z,now)
