/*
 * Builds JWTs by two routes. SignWithLibjwt hands a claims object to libjwt and throws when a step
 * fails, while SignRaw signs the header and payload text exactly as given, without parsing it as
 * JSON. Base64Url encodes all three segments of the second kind.
 */
#include "test_tokens.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace devservertest {

nlohmann::json ToolClaims(const std::string& access_key, int64_t tenant_id,
                          const std::string& app_id, int64_t now) {
  return {{"access_key", access_key},
          {"tenant_id", tenant_id},
          {"app_id", app_id},
          {"iss", access_key},
          {"iat", now},
          {"nbf", now},
          {"exp", now + 1800},
          {"jti", "0b7c4c1e-2d7a-4a7e-9d7c-3f1e2a4b5c6d"}};
}

std::string SignWithLibjwt(const nlohmann::json& claims, const std::string& secret, jwt_alg_t alg) {
  jwt_t* raw = nullptr;
  if (jwt_new(&raw) != 0) throw std::runtime_error("jwt_new failed");
  // Owns the handle from here on, so the throws below do not leak it.
  std::unique_ptr<jwt_t, void (*)(jwt_t*)> jwt(raw, jwt_free);
  if (jwt_add_grants_json(jwt.get(), claims.dump().c_str()) != 0) {
    throw std::runtime_error("jwt_add_grants_json failed");
  }
  const auto* key = reinterpret_cast<const unsigned char*>(secret.data());
  // libjwt refuses a key given together with JWT_ALG_NONE, so that case passes null and length 0.
  const int rc = alg == JWT_ALG_NONE
                     ? jwt_set_alg(jwt.get(), alg, nullptr, 0)
                     : jwt_set_alg(jwt.get(), alg, key, static_cast<int>(secret.size()));
  if (rc != 0) throw std::runtime_error("jwt_set_alg failed");
  std::unique_ptr<char, void (*)(void*)> out(jwt_encode_str(jwt.get()), std::free);
  if (!out) throw std::runtime_error("jwt_encode_str failed");
  return out.get();
}

std::string Base64Url(const std::string& bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    acc = (acc << 8) | c;
    bits += 8;
    // Old bits pile up above the pending ones in acc; the 0x3f mask drops them, so their overflow
    // does no harm.
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[(acc >> bits) & 0x3f]);
    }
  }
  // Fills the last group with zero bits and adds no "=". For "M" (0x4D) the loop emits 0x4D >> 2 =
  // 19, "T"; the two bits left give 16, "Q".
  if (bits > 0) out.push_back(kAlphabet[(acc << (6 - bits)) & 0x3f]);
  return out;
}

std::string SignRaw(const std::string& header_json, const std::string& payload_json,
                    const std::string& secret) {
  const std::string input = Base64Url(header_json) + "." + Base64Url(payload_json);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac, &len);
  // The MAC is binary and may contain zero bytes, so its length is passed explicitly.
  return input + "." + Base64Url(std::string(reinterpret_cast<char*>(mac), len));
}

}  // namespace devservertest
