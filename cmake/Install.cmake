# Installs the tool, the httpclient library with its headers, a CMake
# package so another project can find_package(httpclient) and link
# httpclient::httpclient, a pkg-config file (httpclient.pc), and the library
# guide with the example programs it links to. Two components, one per
# package that scripts/package.sh makes: zorvanta-cli (the executable and its
# manual page) and httpclient (the library's development files).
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

# pkg-config: the same library and what it links, found relative to the .pc
# file itself, so an unpacked package or a prefix moved elsewhere still works.
# The library calls libssl (its TLS policy), libcrypto and zlib itself.
file(RELATIVE_PATH HTTPCLIENT_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" HTTPCLIENT_PC_TO_PREFIX "${HTTPCLIENT_PC_TO_PREFIX}")
if(ZORVANTA_STATIC_CURL)
  # The minimal libcurl installed beside the library brings no .pc of its own;
  # it needs the same three.
  set(HTTPCLIENT_PC_REQUIRES "libssl >= 3, libcrypto >= 3, zlib")
  set(HTTPCLIENT_PC_CURL " \${libdir}/httpclient/libcurl.a")
else()
  set(HTTPCLIENT_PC_REQUIRES "libcurl, libssl >= 3, libcrypto >= 3, zlib")
  set(HTTPCLIENT_PC_CURL "")
endif()
configure_file(cmake/httpclient.pc.in ${CMAKE_CURRENT_BINARY_DIR}/httpclient.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/httpclient.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT httpclient)

# The guide and its examples, where the -dev package keeps its documentation.
# The guide links the examples as ../examples/ from docs/; installed, they
# sit in examples/ beside it.
set(HTTPCLIENT_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/libzorvanta-httpclient-dev)
file(READ docs/httpclient.md HTTPCLIENT_GUIDE)
string(REPLACE "](../examples/" "](examples/" HTTPCLIENT_GUIDE "${HTTPCLIENT_GUIDE}")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/httpclient.md "${HTTPCLIENT_GUIDE}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS docs/httpclient.md)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/httpclient.md DESTINATION ${HTTPCLIENT_DOCDIR}
        COMPONENT httpclient)
install(DIRECTORY examples/ DESTINATION ${HTTPCLIENT_DOCDIR}/examples COMPONENT httpclient
        FILES_MATCHING PATTERN "*.cpp" PATTERN "CMakeLists.txt")
