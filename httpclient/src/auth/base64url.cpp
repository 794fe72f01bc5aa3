#include "auth/base64url.h"

#include <cstdint>

namespace httpclient::internal {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

}  // namespace

void AppendBase64URL(std::string* out, const void* data, size_t n) {
  const auto* in = static_cast<const unsigned char*>(data);
  out->reserve(out->size() + Base64URLLength(n));
  // Each group of three bytes is four characters of six bits each; a last
  // group of one or two bytes is two or three characters, unpadded.
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const uint32_t v = uint32_t{in[i]} << 16 | uint32_t{in[i + 1]} << 8 | in[i + 2];
    out->push_back(kAlphabet[v >> 18]);
    out->push_back(kAlphabet[(v >> 12) & 63]);
    out->push_back(kAlphabet[(v >> 6) & 63]);
    out->push_back(kAlphabet[v & 63]);
  }
  if (n - i == 1) {
    const uint32_t v = uint32_t{in[i]} << 16;
    out->push_back(kAlphabet[v >> 18]);
    out->push_back(kAlphabet[(v >> 12) & 63]);
  } else if (n - i == 2) {
    const uint32_t v = uint32_t{in[i]} << 16 | uint32_t{in[i + 1]} << 8;
    out->push_back(kAlphabet[v >> 18]);
    out->push_back(kAlphabet[(v >> 12) & 63]);
    out->push_back(kAlphabet[(v >> 6) & 63]);
  }
}

std::string base64URLEncode(std::string_view bytes) {
  std::string out;
  AppendBase64URL(&out, bytes.data(), bytes.size());
  return out;
}

}  // namespace httpclient::internal
