#include "message/headers.h"

#include "core/ascii.h"

namespace httpclient {
namespace {

// Which bytes may stand in a method or a header name, looked up rather than
// decided by a chain of comparisons.
struct TokenBytes {
  bool allowed[256] = {};
};

constexpr TokenBytes MakeTokenBytes() {
  TokenBytes bytes;
  for (int b = 0; b < 256; ++b) bytes.allowed[b] = IsAsciiAlnum(static_cast<char>(b));
  for (const char c : std::string_view("!#$%&'*+-.^_`|~")) {
    bytes.allowed[static_cast<unsigned char>(c)] = true;
  }
  return bytes;
}

constexpr TokenBytes kTokenBytes = MakeTokenBytes();

// A field value may hold any byte but a control other than tab.
constexpr bool IsValueByte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return (b >= 0x20 || b == '\t') && b != 0x7f;
}

}  // namespace

bool IsToken(std::string_view s) {
  // No exit on the first bad byte: nearly every name passes, and a loop
  // without a branch per byte is the shorter one.
  bool ok = !s.empty();
  for (const char c : s) ok &= kTokenBytes.allowed[static_cast<unsigned char>(c)];
  return ok;
}

std::string CanonicalHeaderKey(std::string_view name) {
  if (!IsToken(name)) return std::string(name);
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    c = upper ? AsciiToUpper(c) : AsciiToLower(c);
    upper = c == '-';
  }
  return out;
}

bool IsValidHeaderValue(std::string_view value) {
  // Every value of every request passes here, a bearer token of hundreds of
  // bytes among them. Blocks of 16 bytes first: a loop of fixed length
  // without an exit, which the compiler turns into a few vector instructions.
  constexpr size_t kBlock = 16;
  const char* p = value.data();
  size_t n = value.size();
  unsigned char bad = 0;
  for (; n >= kBlock; p += kBlock, n -= kBlock) {
    for (size_t i = 0; i < kBlock; ++i) bad |= static_cast<unsigned char>(!IsValueByte(p[i]));
  }
  for (; n > 0; ++p, --n) bad |= static_cast<unsigned char>(!IsValueByte(*p));
  return bad == 0;
}

bool IsCredentialHeader(std::string_view name) {
  for (std::string_view credential : {"authorization", "proxy-authorization", "www-authenticate",
                                      "cookie", "cookie2", "x-api-key"}) {
    if (EqualFold(name, credential)) return true;
  }
  return false;
}

bool HasHeader(const std::map<std::string, std::string>& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (EqualFold(key, name)) return true;
  }
  return false;
}

void SetHeader(std::map<std::string, std::string>& headers, const std::string& name,
               std::string value) {
  for (auto it = headers.begin(); it != headers.end();) {
    // The entry spelled exactly like name is kept here and overwritten below. erase returns the
    // next iterator, which keeps the loop valid.
    if (it->first != name && EqualFold(it->first, name)) {
      it = headers.erase(it);
    } else {
      ++it;
    }
  }
  headers[name] = std::move(value);
}

}  // namespace httpclient
