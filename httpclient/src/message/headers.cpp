#include "message/headers.h"

#include "core/ascii.h"

namespace httpclient {
namespace {

// What each byte may be, looked up rather than decided by a chain of
// comparisons: the checks below look at every byte of every header of every
// request, a bearer token among them.
struct ByteRules {
  bool token[256] = {};  // may stand in a method or a header name
  bool value[256] = {};  // may stand in a field value
};

constexpr ByteRules MakeByteRules() {
  ByteRules rules;
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    rules.token[b] = IsAsciiAlnum(c);
    rules.value[b] = (b >= 0x20 || c == '\t') && b != 0x7f;
  }
  for (const char c : std::string_view("!#$%&'*+-.^_`|~")) {
    rules.token[static_cast<unsigned char>(c)] = true;
  }
  return rules;
}

constexpr ByteRules kByteRules = MakeByteRules();

// Whether every byte of `s` passes `allowed`. No exit on the first bad byte:
// nearly every text passes, and a loop without a branch per byte is the
// shorter one.
bool AllBytes(std::string_view s, const bool (&allowed)[256]) {
  bool ok = true;
  for (const char c : s) ok &= allowed[static_cast<unsigned char>(c)];
  return ok;
}

}  // namespace

bool IsToken(std::string_view s) { return !s.empty() && AllBytes(s, kByteRules.token); }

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

bool IsValidHeaderValue(std::string_view value) { return AllBytes(value, kByteRules.value); }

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
    if (it->first != name && EqualFold(it->first, name)) {
      it = headers.erase(it);
    } else {
      ++it;
    }
  }
  headers[name] = std::move(value);
}

}  // namespace httpclient
