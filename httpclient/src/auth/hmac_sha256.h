// HMAC-SHA256 (RFC 2104) through OpenSSL's EVP_MAC interface.
#pragma once

#include <array>
#include <string_view>

namespace httpclient::internal {

using HmacSha256Digest = std::array<unsigned char, 32>;

// Writes the HMAC-SHA256 of `data` under `key` to `out`. The key's bytes are
// used as they stand: empty is allowed, and a key longer than one SHA-256
// block is hashed first, as HMAC prescribes. Keeps no state, so any number of
// threads may call it. Returns false only when OpenSSL cannot compute it (out
// of memory, or a configuration file that leaves no provider of HMAC); the
// thread's OpenSSL error queue is then cleared, so the failure does not turn
// up in the report of a later TLS error.
bool HmacSha256(std::string_view key, std::string_view data, HmacSha256Digest* out);

}  // namespace httpclient::internal
