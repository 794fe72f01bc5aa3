// HMAC-SHA256 (RFC 2104) on OpenSSL's SHA-256 block functions.
//
// The EVP layer would do the same through a provider fetch, and the first
// fetch of a process builds OpenSSL's whole algorithm name map: about two
// million instructions, more than the rest of a plain-HTTP run. The block
// functions are the same SHA-256 code (SHA-NI or AVX2 where the CPU has them)
// with no fetch at all.
#pragma once

#include <openssl/sha.h>

#include <array>
#include <string_view>

namespace httpclient::internal {

using HmacSha256Digest = std::array<unsigned char, 32>;

// A key's HMAC state: SHA-256 already run over the key XOR ipad and the key
// XOR opad, so signing costs only the message and the outer block. Sign reads
// the state and never writes it, so one key serves any number of threads.
class HmacSha256Key {
 public:
  // `key` is used as its bytes stand; empty is allowed, longer than one
  // SHA-256 block is hashed first, as HMAC prescribes.
  explicit HmacSha256Key(std::string_view key);
  ~HmacSha256Key();  // wipes the key-derived state
  HmacSha256Key(const HmacSha256Key&) = delete;
  HmacSha256Key& operator=(const HmacSha256Key&) = delete;

  void Sign(std::string_view data, HmacSha256Digest* out) const;

 private:
  SHA256_CTX inner_;
  SHA256_CTX outer_;
};

}  // namespace httpclient::internal
