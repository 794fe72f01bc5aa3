// HMAC-SHA256 on OpenSSL 3's EVP_MAC. A keyed context is prepared once and
// copied for each signature, so the key schedule is not redone per token and
// the original is never written to (copies can be taken on several threads).
#pragma once

#include <openssl/evp.h>

#include <array>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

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

// Contexts keyed with one secret, for a signer that signs many times.
// Keying costs about as much as the MAC itself, so a signature borrows an
// idle keyed context (or a copy of the original when none is idle) and hands
// it back reset to its keyed state. The small lock guards only the idle list;
// no lock is held while signing.
class KeyedMac {
 public:
  explicit KeyedMac(std::string_view key);

  // A keyed context ready for FinishHmacSha256; give it back with Release.
  Result<MacCtxPtr> Acquire() const;
  // Resets a used context to its keyed state and keeps it for the next signer.
  void Release(MacCtxPtr ctx) const;

 private:
  MacCtxPtr original_;  // never signed with; null when keying failed
  Error err_;           // why keying failed
  mutable std::mutex mu_;
  mutable std::vector<MacCtxPtr> idle_;  // at most one per concurrent signer
};

}  // namespace httpclient::internal
