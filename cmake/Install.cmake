# Installs the tool, the httpclient library with its headers, and a CMake
# package so another project can find_package(httpclient) and link
# httpclient::httpclient.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS zorvanta-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS httpclient EXPORT httpclientTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY httpclient/include/httpclient DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT httpclientTargets NAMESPACE httpclient::
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/httpclient)
configure_package_config_file(cmake/httpclientConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/httpclientConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/httpclient)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/httpclientConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/httpclientConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/httpclientConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/httpclient)
