#include "auth/base64url.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "httpclient/jwt.h"

namespace httpclient {
namespace internal {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

}  // namespace

void AppendBase64URL(std::string* out, const void* data, size_t n) {
  // Two output characters per 12 input bits from one table look-up: a token
  // is mostly base64 text, so this loop is a visible share of signing.
  static const auto kPairs = [] {
    std::array<char, size_t{2} * 4096> t{};
    for (size_t i = 0; i < 4096; ++i) {
      t[2 * i] = kAlphabet[i >> 6];
      t[2 * i + 1] = kAlphabet[i & 63];
    }
    return t;
  }();
  const auto* in = static_cast<const unsigned char*>(data);
  const size_t start = out->size();
  out->resize(start + Base64URLLength(n));
  char* p = out->data() + start;
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const uint32_t v = uint32_t{in[i]} << 16 | uint32_t{in[i + 1]} << 8 | in[i + 2];
    std::memcpy(p, &kPairs[size_t{2} * (v >> 12)], 2);
    std::memcpy(p + 2, &kPairs[size_t{2} * (v & 4095)], 2);
    p += 4;
  }
  if (n - i == 1) {
    const uint32_t v = uint32_t{in[i]} << 16;
    *p++ = kAlphabet[v >> 18];
    *p++ = kAlphabet[(v >> 12) & 63];
  } else if (n - i == 2) {
    const uint32_t v = uint32_t{in[i]} << 16 | uint32_t{in[i + 1]} << 8;
    *p++ = kAlphabet[v >> 18];
    *p++ = kAlphabet[(v >> 12) & 63];
    *p++ = kAlphabet[(v >> 6) & 63];
  }
}

}  // namespace internal

std::string base64URLEncode(std::string_view bytes) {
  std::string out;
  internal::AppendBase64URL(&out, bytes.data(), bytes.size());
  return out;
}

}  // namespace httpclient
