// Linked into zorvanta-cli with -Wl,--wrap=OPENSSL_init_ssl (static builds
// only): every call to OPENSSL_init_ssl, libssl's own included, comes here.
//
// libcurl's curl_global_init starts OpenSSL in full: the built-in engines,
// every cipher and digest name, the error strings and the configuration
// file. That was two thirds of the instructions of a whole plain-HTTP run,
// and a plain-HTTP run uses none of it. So libcurl's call is skipped, and
// OpenSSL starts itself on first use, as it always does: on an HTTPS request
// libssl makes its own call, configuration file included.
#include <openssl/ssl.h>

#include <cstdint>

// The linker's --wrap contract fixes these two names.
extern "C" {

// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
int __real_OPENSSL_init_ssl(uint64_t opts, const OPENSSL_INIT_SETTINGS* settings);

// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
int __wrap_OPENSSL_init_ssl(uint64_t opts, const OPENSSL_INIT_SETTINGS* settings) {
  // Only libcurl's start-up asks for the built-in engines (which the tool
  // never uses); libssl's own calls do not.
  if ((opts & OPENSSL_INIT_ENGINE_ALL_BUILTIN) != 0) return 1;
  return __real_OPENSSL_init_ssl(opts, settings);
}

}  // extern "C"
