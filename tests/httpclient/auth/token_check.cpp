/*
 * Takes a signed token apart and records a test failure for each rule it breaks, returning the
 * pieces for further checks. CheckToken splits the text, verifies the signature over the first two
 * segments, then decodes and parses the payload. A wrong segment count or a payload that is no
 * JSON object ends the check early with a partly filled result.
 */
#include "token_check.h"

#include <gtest/gtest.h>
#include <jwt.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <memory>
#include <regex>

namespace authtest {

std::string DecodeBase64URL(const std::string& s) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : s) {
    const size_t v = kAlphabet.find(c);
    if (v == std::string::npos) return "!";
    // Each character adds 6 bits, and a byte leaves as soon as 8 are waiting. "TQ" gives 19 * 64 +
    // 16 = 1232 with 12 bits; 1232 >> 4 is 77, "M", and the 4 bits left over are dropped.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

bool IsUUIDv4(const std::string& s) {
  static const std::regex kUUID(
      "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  return std::regex_match(s, kUUID);
}

std::string HmacSha256Base64URL(const std::string& key, const std::string& data) {
  unsigned char md[32];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), md, &len);
  // 32 bytes encode to 44 characters plus a terminating NUL, which fits in 64. The one "=" of
  // padding is removed below, leaving the 43 that CheckToken expects.
  std::string b64(64, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), md, 32);
  b64.resize(static_cast<size_t>(n));
  for (char& c : b64) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (!b64.empty() && b64.back() == '=') b64.pop_back();
  return b64;
}

std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

CheckedToken CheckToken(const std::string& token, const std::string& secret) {
  CheckedToken t;
  const size_t a = token.find('.');
  // Without a first dot, `b` must stay npos: npos + 1 wraps to 0.
  const size_t b = a == std::string::npos ? a : token.find('.', a + 1);
  if (b == std::string::npos || token.find('.', b + 1) != std::string::npos) {
    ADD_FAILURE() << "not three segments: " << token;
    return t;
  }
  t.header = token.substr(0, a);
  t.payload = token.substr(a + 1, b - a - 1);
  t.signature = token.substr(b + 1);
  EXPECT_EQ(t.header, kHeaderSegment);
  EXPECT_EQ(t.signature.size(), 43u);
  EXPECT_EQ(token.find('='), std::string::npos) << token;

  if (secret.empty()) {
    // libjwt skips verification without a key, so check the empty-key HMAC directly.
    EXPECT_EQ(t.signature, HmacSha256Base64URL("", token.substr(0, b)));
  } else {
    jwt_t* raw = nullptr;
    const int rc =
        jwt_decode(&raw, token.c_str(), reinterpret_cast<const unsigned char*>(secret.data()),
                   static_cast<int>(secret.size()));
    std::unique_ptr<jwt_t, decltype(&jwt_free)> jwt(raw, &jwt_free);
    EXPECT_EQ(rc, 0) << "libjwt rejected the signature of " << token;
    if (rc == 0) {
      EXPECT_EQ(jwt_get_alg(jwt.get()), JWT_ALG_HS256);
      const char* typ = jwt_get_header(jwt.get(), "typ");
      EXPECT_STREQ(typ, "JWT");
    }
  }

  t.payloadJSON = DecodeBase64URL(t.payload);
  t.claims = nlohmann::ordered_json::parse(t.payloadJSON, nullptr, /*allow_exceptions=*/false);
  if (!t.claims.is_object()) {
    ADD_FAILURE() << "payload is not a JSON object: " << t.payloadJSON;
    return t;
  }
  for (const auto& item : t.claims.items()) t.keys.push_back(item.key());
  // The fallbacks differ here and in the next check, so a token that lacks both claims fails
  // instead of comparing equal.
  EXPECT_EQ(t.claims.value("nbf", -1), t.claims.value("iat", -2));
  EXPECT_EQ(t.claims.value("iss", std::string("<none>")),
            t.claims.value("access_key", std::string("<missing>")));
  EXPECT_TRUE(IsUUIDv4(t.claims.value("jti", std::string()))) << t.payloadJSON;
  return t;
}

}  // namespace authtest
