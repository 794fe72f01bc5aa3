#include "auth/hmac_sha256.h"

#include <openssl/err.h>
#include <openssl/evp.h>

namespace httpclient::internal {

bool HmacSha256(std::string_view key, std::string_view data, HmacSha256Digest* out) {
  // A null key would mean "no key" to OpenSSL, not the empty key.
  static const unsigned char kNoBytes = 0;
  const auto* k = key.empty() ? &kNoBytes : reinterpret_cast<const unsigned char*>(key.data());
  const auto* d = data.empty() ? &kNoBytes : reinterpret_cast<const unsigned char*>(data.data());
  size_t written = 0;
  if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, k, key.size(), d, data.size(),
                out->data(), out->size(), &written) == nullptr ||
      written != out->size()) {
    ERR_clear_error();
    return false;
  }
  return true;
}

}  // namespace httpclient::internal
