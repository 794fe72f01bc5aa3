# The minimal static libcurl that makes zorvanta-cli one self-contained
# executable. Loading Debian's shared libcurl with its ~30 libraries (LDAP,
# RTMP, SSH, Kerberos, GnuTLS, ...) costs more than the whole rest of a run;
# scripts/build-curl.sh builds libcurl from Debian's curl source with HTTP and
# HTTPS only and caches it outside the checkout.
#
# Configuring only looks for that build, it never makes it: making it installs
# packages and adds an apt source, which is scripts/install-deps.sh's job (it
# runs scripts/build-curl.sh last). The prefix is ZORVANTA_CURL_ROOT when set,
# otherwise the cache entry that `scripts/build-curl.sh --check` names for this
# machine's libcurl version; when neither holds the build, configure stops.
#
# Defines CURL::libcurl, a plain imported target for libcurl.a whose link
# interface is zorvanta_tls: what libcurl.a and the library need from OpenSSL
# and zlib. That is the one choice made per program. The tool (its property
# ZORVANTA_STATIC_TLS is true) takes libssl.a, libcrypto.a and libz.a, so it
# needs nothing but the C runtime; every other program takes the shared
# libraries, because the tests and the dev server also load cpp-httplib,
# which brings the shared libssl, and two copies of OpenSSL in one process do
# not mix.

set(ZORVANTA_CURL_ROOT "" CACHE PATH
    "Prefix of the static libcurl (empty: the cache that scripts/build-curl.sh fills)")

set(_curl_missing "")
if(ZORVANTA_CURL_ROOT)
  set(_curl_root "${ZORVANTA_CURL_ROOT}")
  if(NOT EXISTS "${_curl_root}/lib/libcurl.a")
    string(CONCAT _curl_missing "ZORVANTA_CURL_ROOT=${_curl_root} holds no "
                  "lib/libcurl.a; leave it empty for the prepared one")
  endif()
else()
  # --check only reads: dpkg's database for the libcurl version, the cache
  # directory for the build.
  execute_process(
    COMMAND bash "${PROJECT_SOURCE_DIR}/scripts/build-curl.sh" --check
    RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE)
  string(REGEX REPLACE ".*\n" "" _curl_root "${_out}")
  if(NOT _rc EQUAL 0 OR NOT EXISTS "${_curl_root}/lib/libcurl.a")
    string(REGEX REPLACE "^build-curl: " "" _curl_missing "${_err}")
    if(NOT _curl_missing)
      set(_curl_missing "no lib/libcurl.a under '${_curl_root}'")
    endif()
  endif()
endif()
if(_curl_missing)
  message(FATAL_ERROR "The static libcurl that zorvanta-cli links is not prepared "
    "(${_curl_missing}). Run scripts/install-deps.sh, which builds it once and caches it "
    "outside the checkout, then configure again; or configure with --preset system-curl "
    "(-DZORVANTA_STATIC_CURL=OFF) to use Debian's shared libcurl.")
endif()
message(STATUS "Static libcurl: ${_curl_root}")
set(ZORVANTA_CURL_LIBRARY "${_curl_root}/lib/libcurl.a")

find_package(OpenSSL 3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(Threads REQUIRED)

function(_zorvanta_find_archive var name)
  find_library(${var} NAMES lib${name}.a)
  if(NOT ${var})
    message(FATAL_ERROR "lib${name}.a not found (Debian package: see scripts/install-deps.sh)")
  endif()
endfunction()
_zorvanta_find_archive(ZORVANTA_SSL_ARCHIVE ssl)
_zorvanta_find_archive(ZORVANTA_CRYPTO_ARCHIVE crypto)
_zorvanta_find_archive(ZORVANTA_Z_ARCHIVE z)

# A program linked with the archives also takes the C++ runtime statically
# (see src/CMakeLists.txt). libstdc++'s floating-point to_chars refers to
# libm's fesetround from code the linker then drops, yet that reference alone
# would make the executable load libm. Resolving it from the static libm,
# right after a static libstdc++ at the end of the line, keeps libm out of
# the run. (Given to the linker as one -Wl option: the g++ driver would move
# a plain -lm or -lstdc++ to where it puts its own.)
set(_static_cxx_runtime "-Wl,--push-state,-Bstatic,-lstdc++,-lm,--pop-state")
set(_static "$<BOOL:$<TARGET_PROPERTY:ZORVANTA_STATIC_TLS>>")
set(_archives ${ZORVANTA_SSL_ARCHIVE} ${ZORVANTA_CRYPTO_ARCHIVE} ${ZORVANTA_Z_ARCHIVE})
set(_shared OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB)
add_library(zorvanta_tls INTERFACE)
target_include_directories(zorvanta_tls INTERFACE ${OPENSSL_INCLUDE_DIR})
target_link_libraries(zorvanta_tls INTERFACE "$<IF:${_static},${_archives},${_shared}>"
                      ${CMAKE_DL_LIBS} Threads::Threads "$<${_static}:${_static_cxx_runtime}>")

add_library(CURL::libcurl STATIC IMPORTED GLOBAL)
set_target_properties(CURL::libcurl PROPERTIES
  IMPORTED_LOCATION "${ZORVANTA_CURL_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${_curl_root}/include"
  INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
  INTERFACE_LINK_LIBRARIES zorvanta_tls)
