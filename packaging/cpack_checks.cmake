# Read by cpack before it builds a package.
if(CPACK_GENERATOR STREQUAL "DEB")
  # Without it, cpack writes a package that depends on nothing.
  cmake_policy(SET CMP0109 NEW)
  find_program(LOGREGEX_SHLIBDEPS dpkg-shlibdeps)
  if(NOT LOGREGEX_SHLIBDEPS)
    message(FATAL_ERROR "The Debian package needs dpkg-shlibdeps to work out "
                        "its dependencies: install the Debian package dpkg-dev.")
  endif()
endif()
