# What "cmake --install" puts where, and the Debian package (cpack -G DEB).
# The monitor goes to sbin (an administrator starts it or installs its
# service), the client tool and the simulator to bin; the manual pages, the
# operators' documentation, the README and an example configuration with
# them. The service's unit is written by "QuorixVigilux --install-service",
# which also enables it; an example of it lies with the documentation.

set(CMAKE_INSTALL_DOCDIR "share/doc/quorixvigilux" CACHE PATH "Documentation of the package")
include(GNUInstallDirs)

install(TARGETS QuorixVigilux RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
foreach(tool QuorixVigiluxCtl QuorixTandemSim)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# Manual pages, compressed as Debian keeps them.
set(qv_man_pages man/QuorixVigilux.8)
if(QV_BUILD_TOOLS OR QV_BUILD_TESTS)
  list(APPEND qv_man_pages man/QuorixVigiluxCtl.1 man/QuorixTandemSim.1)
endif()
foreach(page ${qv_man_pages})
  get_filename_component(name ${page} NAME)
  string(REGEX REPLACE ".*\\.([0-9])$" "\\1" section ${name})
  set(compressed ${PROJECT_BINARY_DIR}/man/${name}.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/${page} > ${compressed}
    DEPENDS ${PROJECT_SOURCE_DIR}/${page} VERBATIM)
  list(APPEND qv_compressed_pages ${compressed})
  install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()

# The package's copyright and changelog, in Debian's places.
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog.Debian @ONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz
  COMMAND gzip -9n -c ${PROJECT_BINARY_DIR}/packaging/changelog.Debian > ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz
  DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.Debian VERBATIM)
add_custom_target(qv_install_files ALL DEPENDS ${qv_compressed_pages} ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz)
install(FILES packaging/copyright ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs FILES_MATCHING PATTERN "*.md")
install(DIRECTORY docs/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES packaging/QuorixVigilux.service DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorixvigilux)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "QuorixVigilux team <quorixvigilux@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "alarm monitor for networked broadcast audio processors")
# The summary above is the synopsis; CPack puts this text below it.
set(CPACK_PACKAGE_DESCRIPTION "QuorixVigilux runs beside the local device server, watches every board
through it, turns variable values into alarm starts and ends (minimum
times, rate limits, state that survives restarts), writes alarm logs and
sends e-mail. It runs as a systemd service (QuorixVigilux --install-service)
and serves client tools (QuorixVigiluxCtl) over a local socket.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# /bin/kill reloads the service (ExecReload).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "procps")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "systemd")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)

if(WIN32)
  include(cmake/QuorixWindowsInstaller.cmake)
endif()
