# The manual page zorvanta-cli(1), written at build time from
# docs/zorvanta-cli.1.in and the help screens of the executable just built
# (cmake/make_manpage.cmake). Its date is the one CHANGELOG.md gives this
# version; a version the changelog does not list yet shows no date.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md _release
     REGEX "^## ${PROJECT_VERSION} - [0-9]+-[0-9]+-[0-9]+$")
string(REGEX REPLACE ".* - " "" ZORVANTA_RELEASE_DATE "${_release}")

set(ZORVANTA_MANPAGE ${PROJECT_BINARY_DIR}/zorvanta-cli.1)
add_custom_command(
  OUTPUT ${ZORVANTA_MANPAGE}
  COMMAND ${CMAKE_COMMAND} -DEXE=$<TARGET_FILE:zorvanta-cli>
          -DTEMPLATE=${PROJECT_SOURCE_DIR}/docs/zorvanta-cli.1.in
          -DOUT=${ZORVANTA_MANPAGE} -DVERSION=${PROJECT_VERSION}
          -DDATE=${ZORVANTA_RELEASE_DATE}
          # As src/internal/config/config.cpp builds it (a test compares).
          -DBASE_URL=https://${ZORVANTA_INNERAPI_HOST}/zanth_innerapi
          -P ${PROJECT_SOURCE_DIR}/cmake/make_manpage.cmake
  DEPENDS zorvanta-cli ${PROJECT_SOURCE_DIR}/docs/zorvanta-cli.1.in
          ${PROJECT_SOURCE_DIR}/cmake/make_manpage.cmake
  COMMENT "Writing the manual page zorvanta-cli.1"
  VERBATIM)
add_custom_target(zorvanta-cli-manpage ALL DEPENDS ${ZORVANTA_MANPAGE})
