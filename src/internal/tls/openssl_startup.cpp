#include "internal/tls/openssl_startup.h"

#include <openssl/ssl.h>

namespace zorvanta::tls {

void StartOpenSsl() {
  // Not OPENSSL_INIT_NO_LOAD_*_STRINGS: without the string tables a TLS
  // failure's text reads "error:0A00010B:lib(20)::reason(267)" instead of
  // "SSL routines::wrong version number".
  (void)OPENSSL_init_ssl(OPENSSL_INIT_LOAD_CONFIG | OPENSSL_INIT_NO_ATEXIT, nullptr);
}

}  // namespace zorvanta::tls
