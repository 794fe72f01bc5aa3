// The SHA256_* block functions are deprecated in OpenSSL 3 in favour of EVP,
// whose fetch this file exists to avoid (see the header).
#define OPENSSL_SUPPRESS_DEPRECATED

#include "auth/hmac_sha256.h"

#include <openssl/crypto.h>

#include <cstring>

namespace httpclient::internal {
namespace {

constexpr size_t kBlock = 64;  // SHA-256 block size in bytes

}  // namespace

HmacSha256Key::HmacSha256Key(std::string_view key) {
  unsigned char k[kBlock] = {};
  if (key.size() > kBlock) {
    SHA256_CTX c;
    SHA256_Init(&c);
    SHA256_Update(&c, key.data(), key.size());
    SHA256_Final(k, &c);
    OPENSSL_cleanse(&c, sizeof c);
  } else if (!key.empty()) {
    std::memcpy(k, key.data(), key.size());
  }
  unsigned char pad[kBlock];
  for (size_t i = 0; i < kBlock; ++i) pad[i] = k[i] ^ 0x36;
  SHA256_Init(&inner_);
  SHA256_Update(&inner_, pad, kBlock);
  for (size_t i = 0; i < kBlock; ++i) pad[i] = k[i] ^ 0x5c;
  SHA256_Init(&outer_);
  SHA256_Update(&outer_, pad, kBlock);
  OPENSSL_cleanse(pad, sizeof pad);
  OPENSSL_cleanse(k, sizeof k);
}

HmacSha256Key::~HmacSha256Key() {
  OPENSSL_cleanse(&inner_, sizeof inner_);
  OPENSSL_cleanse(&outer_, sizeof outer_);
}

void HmacSha256Key::Sign(std::string_view data, HmacSha256Digest* out) const {
  // The block functions cannot fail on a valid context, so nothing is checked.
  SHA256_CTX c = inner_;
  SHA256_Update(&c, data.data(), data.size());
  unsigned char innerDigest[SHA256_DIGEST_LENGTH];
  SHA256_Final(innerDigest, &c);
  c = outer_;
  SHA256_Update(&c, innerDigest, sizeof innerDigest);
  SHA256_Final(out->data(), &c);
  OPENSSL_cleanse(&c, sizeof c);
}

}  // namespace httpclient::internal
