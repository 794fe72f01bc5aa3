#include "transport/tls_policy.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstring>

namespace httpclient {
namespace {

// OpenSSL's level 2: 112 bits of security, which refuses RSA and DH keys
// under 2048 bits and SHA-1 signatures.
constexpr int kMinSecurityLevel = 2;

// Whether `cert` names a host or an address in subjectAltName. Without one,
// libcurl checks the host against the subject's common name instead, which
// certificates have not been meant for since RFC 2818.
bool NamesItsHost(X509* cert) {
  auto* names =
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  if (names == nullptr) return false;
  bool found = false;
  for (int i = 0; i < sk_GENERAL_NAME_num(names) && !found; ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    found = name->type == GEN_DNS || name->type == GEN_IPADD;
  }
  GENERAL_NAMES_free(names);
  return found;
}

// OpenSSL's verification of the peer's chain, one certificate at a time,
// with the leaf's names checked on top.
int VerifyCertificate(int preverify_ok, X509_STORE_CTX* store) {
  if (preverify_ok != 1 || X509_STORE_CTX_get_error_depth(store) != 0) return preverify_ok;
  if (NamesItsHost(X509_STORE_CTX_get_current_cert(store))) return 1;
  X509_STORE_CTX_set_error(store, X509_V_ERR_HOSTNAME_MISMATCH);
  return 0;
}

// Called by libcurl for each new TLS context, after its own settings.
CURLcode ApplyToContext(CURL* /*easy*/, void* ssl_ctx, void* /*userptr*/) {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  // libcurl installs a key logger when SSLKEYLOGFILE was set at start-up.
  SSL_CTX_set_keylog_callback(ctx, nullptr);
  // Raised only: a configuration that asks for more keeps it. (0 means no
  // minimum at all.)
  const long min_version = SSL_CTX_get_min_proto_version(ctx);
  if (min_version == 0 || min_version < TLS1_2_VERSION) {
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) return CURLE_SSL_CIPHER;
  }
  if (SSL_CTX_get_security_level(ctx) < kMinSecurityLevel) {
    SSL_CTX_set_security_level(ctx, kMinSecurityLevel);
  }
  SSL_CTX_set_verify(ctx, SSL_CTX_get_verify_mode(ctx), &VerifyCertificate);
  return CURLE_OK;
}

// Whether libcurl's TLS is the OpenSSL this library is built with: only then
// is the context it hands over an SSL_CTX.
bool TlsIsOpenSSL() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  return info != nullptr && info->ssl_version != nullptr &&
         std::strncmp(info->ssl_version, "OpenSSL/", 8) == 0;
}

}  // namespace

void SetTlsPolicy(CURL* e) {
  static const bool openssl = TlsIsOpenSSL();
  if (openssl && curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &ApplyToContext) == CURLE_OK) {
    return;
  }
  // Another TLS library: at least its protocol floor can be set.
  curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
}

}  // namespace httpclient
