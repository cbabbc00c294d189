# The Windows installer (packaging/windows/QuorixVigilux.nsi), built with
# makensis (Debian's nsis, 64-bit stubs) when it is at hand:
# QuorixVigilux-<version>-setup.exe in the build folder.
find_program(QV_MAKENSIS makensis)
if(NOT QV_MAKENSIS OR NOT TARGET QuorixVigilux OR NOT TARGET QuorixVigiluxCtl OR NOT TARGET qxResources)
  message(STATUS "No Windows installer: makensis (scripts/deps/installer.list) or a program is missing")
  return()
endif()
set(qv_setup ${PROJECT_BINARY_DIR}/QuorixVigilux-${PROJECT_VERSION}-setup.exe)
file(GLOB qv_setup_docs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md ${PROJECT_SOURCE_DIR}/docs/examples/*)
add_custom_command(OUTPUT ${qv_setup}
  COMMAND ${QV_MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION} -DPROGRAM=$<TARGET_FILE:QuorixVigilux>
          -DCLIENT=$<TARGET_FILE:QuorixVigiluxCtl> -DRESOURCES=$<TARGET_FILE:qxResources>
          -DSOURCE=${PROJECT_SOURCE_DIR} -DOUTFILE=${qv_setup}
          ${PROJECT_SOURCE_DIR}/packaging/windows/QuorixVigilux.nsi
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/windows/QuorixVigilux.nsi QuorixVigilux QuorixVigiluxCtl qxResources
          ${PROJECT_SOURCE_DIR}/README.md ${qv_setup_docs}
  COMMENT "Building the Windows installer" VERBATIM)
add_custom_target(qv_windows_installer ALL DEPENDS ${qv_setup})
