// The TLS rules every connection of the transport keeps, to the origin and
// to an https proxy alike, whatever the system's OpenSSL configuration
// (OPENSSL_CONF) or the environment says: TLS 1.2 at least, keys and
// signatures of 112-bit strength at least (no RSA key under 2048 bits), a
// certificate that names its host in subjectAltName (the subject's common
// name is never taken for it), and no log of the session secrets
// (SSLKEYLOGFILE). Above that floor the system's configuration applies.
#pragma once

#include <curl/curl.h>

namespace httpclient {

// Sets the rules on `e` for its next transfer.
void SetTlsPolicy(CURL* e);

}  // namespace httpclient
