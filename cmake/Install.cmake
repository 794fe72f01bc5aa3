# Installs the tool, the httpclient library with its headers, and a CMake
# package so another project can find_package(httpclient) and link
# httpclient::httpclient. Two components, one per package that
# scripts/package.sh makes: zorvanta-cli (the executable and its manual page)
# and httpclient (the library's development files).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS zorvanta-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT zorvanta-cli)
install(FILES ${ZORVANTA_MANPAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT zorvanta-cli)

install(TARGETS httpclient EXPORT httpclientTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT httpclient
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT httpclient
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY httpclient/include/httpclient DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT httpclient)
if(ZORVANTA_STATIC_CURL)
  # The library was built against the static libcurl; ship that archive with
  # it (in a directory of its own, so it never shadows a system libcurl.a) and
  # let httpclientConfig.cmake import it. No curl header is installed: the
  # public headers do not include any.
  install(FILES ${ZORVANTA_CURL_LIBRARY} DESTINATION ${CMAKE_INSTALL_LIBDIR}/httpclient
          COMPONENT httpclient)
endif()
install(EXPORT httpclientTargets NAMESPACE httpclient::
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/httpclient COMPONENT httpclient)
configure_package_config_file(cmake/httpclientConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/httpclientConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/httpclient)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/httpclientConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/httpclientConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/httpclientConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/httpclient COMPONENT httpclient)
