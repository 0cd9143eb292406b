# The Debian release this build is made on, from the build system's
# os-release: a package's version names it (a build links that release's C
# library), and the doctor compares it with the release it runs on.
# ESAO3_DEBIAN_VERSION_ID is "12" on Debian 12, ESAO3_DEBIAN_CODENAME
# "bookworm"; both are empty on a system that is not Debian, or on Debian
# testing, which has no version number.
set(ESAO3_DEBIAN_VERSION_ID "")
set(ESAO3_DEBIAN_CODENAME "")
if(EXISTS /etc/os-release)
  file(STRINGS /etc/os-release os_release_lines)
  set(os_id "")
  foreach(line IN LISTS os_release_lines)
    if(line MATCHES "^ID=\"?([^\"]*)\"?$")
      set(os_id "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^VERSION_ID=\"?([^\"]*)\"?$")
      set(ESAO3_DEBIAN_VERSION_ID "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^VERSION_CODENAME=\"?([^\"]*)\"?$")
      set(ESAO3_DEBIAN_CODENAME "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  if(NOT os_id STREQUAL "debian")
    set(ESAO3_DEBIAN_VERSION_ID "")
    set(ESAO3_DEBIAN_CODENAME "")
  endif()
endif()

# The packages' version: the project's, and for a build on a Debian release
# the release it was built on, as Debian writes a package rebuilt for several
# releases: 1.0.0~deb11 < 1.0.0~deb12 < 1.0.0~deb13 < 1.0.0, so that an
# upgrade of the release also upgrades the package to the build made for it.
set(ESAO3_PACKAGE_VERSION ${PROJECT_VERSION})
if(ESAO3_DEBIAN_VERSION_ID)
  string(APPEND ESAO3_PACKAGE_VERSION "~deb${ESAO3_DEBIAN_VERSION_ID}")
endif()
