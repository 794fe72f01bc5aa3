// HMAC-SHA256 on OpenSSL 3's EVP_MAC. A keyed context is prepared once and
// copied for each signature, so the key schedule is not redone per token and
// the original is never written to (copies can be taken on several threads).
#pragma once

#include <openssl/evp.h>

#include <array>
#include <memory>
#include <string_view>

#include "httpclient/error.h"

namespace httpclient::internal {

struct MacCtxDeleter {
  void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};
using MacCtxPtr = std::unique_ptr<EVP_MAC_CTX, MacCtxDeleter>;

using HmacSha256Digest = std::array<unsigned char, 32>;

// A context keyed with `key` (its bytes as they stand; empty is allowed),
// ready for FinishHmacSha256 or for copying with CopyMac.
Result<MacCtxPtr> NewHmacSha256(std::string_view key);

// An independent copy of a keyed context. Reads `ctx` only.
Result<MacCtxPtr> CopyMac(const EVP_MAC_CTX* ctx);

// Runs the MAC over `data` and writes the 32-byte result; `ctx` is used up.
Error FinishHmacSha256(EVP_MAC_CTX* ctx, std::string_view data, HmacSha256Digest* out);

}  // namespace httpclient::internal

namespace httpclient::internal {

// A context keyed once and never used directly: signers take copies.
struct KeyedMac {
  MacCtxPtr ctx;  // null when keying failed; the error is kept alongside
  Error err;
};

}  // namespace httpclient::internal
