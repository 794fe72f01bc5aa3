#include "message/headers.h"

#include "core/ascii.h"

namespace httpclient {
namespace {

bool IsTokenChar(char c) {
  if (IsAsciiAlnum(c)) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

}  // namespace

bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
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
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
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
    if (it->first != name && EqualFold(it->first, name)) {
      it = headers.erase(it);
    } else {
      ++it;
    }
  }
  headers[name] = std::move(value);
}

}  // namespace httpclient
