# What installing and packaging logregex takes: the program, its manual page,
# its copyright and change log, and the Debian package's description.
configure_file(man/logregex.1.in logregex.1 @ONLY)
# Installed compressed, as a distribution ships manual pages.
add_custom_command(OUTPUT logregex.1.gz
                   COMMAND gzip -9nc logregex.1 > logregex.1.gz
                   DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/logregex.1)
add_custom_target(manual_page ALL DEPENDS logregex.1.gz)
include(GNUInstallDirs)
install(TARGETS logregex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The compilers' notes, which a distribution's packages leave out.
if(CMAKE_OBJCOPY)
  install(CODE "execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/logregex\")")
endif()
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/logregex.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
if(LOGREGEX_PCRE_USED STREQUAL "source")
  # The program carries classic PCRE, so its licence goes with it.
  logregex_pcre_copyright("${LOGREGEX_PCRE_SOURCE}"
                          "${CMAKE_CURRENT_SOURCE_DIR}/packaging/copyright"
                          "${CMAKE_CURRENT_BINARY_DIR}/copyright")
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
  install(FILES packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_PACKAGE_NAME logregex)
set(CPACK_PACKAGE_CONTACT "logregex developers <logregex@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "test a regular expression against a log file")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "logregex compiles a PCRE pattern once, runs it on every line of a log\n"
    "file, and reports each matching line with the byte span of the match\n"
    "and the text of its capture groups, followed by the number of lines\n"
    "read and matched.\n"
    "\n"
    "It matches exactly as the PCRE library does with every option at its\n"
    "default, so that a pattern can be tried on a real log before a product\n"
    "that uses the same library is given it. Long lines are matched in\n"
    "pieces of 4094 bytes; the scan runs on all the CPUs the process may use.\n")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_SOURCE_DIR}/packaging/cpack_checks.cmake)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# The package's own change log, compressed where Debian's tools look for it.
add_custom_command(OUTPUT changelog.gz
                   COMMAND gzip -9nc ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog > changelog.gz
                   DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog)
add_custom_target(package_changelog ALL DEPENDS changelog.gz)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
include(CPack)

