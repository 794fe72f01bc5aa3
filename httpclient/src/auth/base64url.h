// URL-safe base64 without padding, appending to a caller's buffer so a token
// is assembled in one string without temporaries.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace httpclient::internal {

// Length of the unpadded URL-safe base64 text of `n` bytes.
constexpr size_t Base64URLLength(size_t n) { return n / 3 * 4 + (n % 3 == 0 ? 0 : n % 3 + 1); }

// Appends the unpadded URL-safe base64 text of data[0..n) to `out`.
void AppendBase64URL(std::string* out, const void* data, size_t n);

// The unpadded URL-safe base64 text (RFC 4648 section 5, every trailing "="
// removed) of `bytes`, as a string of its own.
std::string base64URLEncode(std::string_view bytes);

}  // namespace httpclient::internal
