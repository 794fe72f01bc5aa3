#include "auth/hmac_sha256.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/params.h>

#include <string>

namespace httpclient::internal {
namespace {

Error OpenSSLError(const char* what) {
  std::string text = std::string("hmac-sha256: ") + what;
  if (unsigned long code = ERR_get_error(); code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text.append(": ").append(buf);
  }
  ERR_clear_error();
  return Error::New(std::move(text));
}

// An unkeyed HMAC context with SHA-256 already selected, made once per
// process. Setting the digest by name costs a provider look-up, so keyed
// contexts start as copies of this one instead. Never modified after it is
// built, so copying it from several threads is safe. Null if OpenSSL failed.
const EVP_MAC_CTX* Prototype() {
  static const MacCtxPtr prototype = [] {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr);
    if (mac == nullptr) return MacCtxPtr();
    MacCtxPtr ctx(EVP_MAC_CTX_new(mac));
    EVP_MAC_free(mac);  // the context keeps its own reference
    if (!ctx) return ctx;
    char digest[] = OSSL_DIGEST_NAME_SHA2_256;
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    if (EVP_MAC_CTX_set_params(ctx.get(), params) != 1) ctx.reset();
    return ctx;
  }();
  return prototype.get();
}

}  // namespace

Result<MacCtxPtr> CopyMac(const EVP_MAC_CTX* ctx) {
  MacCtxPtr copy(EVP_MAC_CTX_dup(ctx));
  if (!copy) return {nullptr, OpenSSLError("copy context")};
  return {std::move(copy), Error()};
}

Result<MacCtxPtr> NewHmacSha256(std::string_view key) {
  const EVP_MAC_CTX* prototype = Prototype();
  if (prototype == nullptr) return {nullptr, OpenSSLError("fetch HMAC")};
  auto [ctx, err] = CopyMac(prototype);
  if (err) return {nullptr, err};
  // EVP_MAC_init treats a null key as "keep the current key", and the
  // prototype has none, so an empty key is given as a valid pointer.
  static const unsigned char kEmpty[1] = {0};
  const auto* k = key.empty() ? kEmpty : reinterpret_cast<const unsigned char*>(key.data());
  if (EVP_MAC_init(ctx.get(), k, key.size(), nullptr) != 1) {
    return {nullptr, OpenSSLError("set key")};
  }
  return {std::move(ctx), Error()};
}

Error FinishHmacSha256(EVP_MAC_CTX* ctx, std::string_view data, HmacSha256Digest* out) {
  size_t len = 0;
  if (EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1 ||
      EVP_MAC_final(ctx, out->data(), &len, out->size()) != 1 || len != out->size()) {
    return OpenSSLError("sign");
  }
  return Error();
}

KeyedMac::KeyedMac(std::string_view key) {
  auto [ctx, err] = NewHmacSha256(key);
  original_ = std::move(ctx);
  err_ = err;
}

Result<MacCtxPtr> KeyedMac::Acquire() const {
  if (!original_) return {nullptr, err_};
  {
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      MacCtxPtr ctx = std::move(idle_.back());
      idle_.pop_back();
      return {std::move(ctx), Error()};
    }
  }
  return CopyMac(original_.get());
}

void KeyedMac::Release(MacCtxPtr ctx) const {
  // A null key restarts the MAC under the key the context already holds.
  if (!ctx || EVP_MAC_init(ctx.get(), nullptr, 0, nullptr) != 1) {
    ERR_clear_error();
    return;  // dropped; the next signer copies the original instead
  }
  std::lock_guard lock(mu_);
  idle_.push_back(std::move(ctx));
}

}  // namespace httpclient::internal
