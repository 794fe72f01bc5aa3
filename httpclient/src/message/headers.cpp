/*
 * Checks, normalizes and compares header names and values byte by byte. Letter case is handled for
 * ASCII only and without the locale, so other bytes pass through the case functions unchanged.
 * EqualFold is the shared comparison: IsCredentialHeader and SetHeader rest on it.
 */
#include "message/headers.h"

namespace httpclient {
namespace {

bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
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
  // True at the start and after each hyphen, so "x-API-key" becomes "X-Api-Key".
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

bool IsValidHeaderValue(std::string_view value) {
  // Read as unsigned so that bytes from 0x80 up are accepted; as a signed char they would be
  // negative and fail the test below 0x20.
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

std::string_view TrimBlank(std::string_view s, std::string_view trailing) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && trailing.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  // ASCII folding never changes the length, so texts of different sizes cannot match.
  if (a.size() != b.size()) return false;
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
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
