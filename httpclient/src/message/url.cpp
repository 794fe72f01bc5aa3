/*
 * Splits addresses into parts, writes them back, and escapes or decodes queries, forms and path
 * segments. ParseURL cuts the text from the outside in: fragment, scheme, query, authority, then
 * path. Each cut relies on the earlier ones having removed their separators. The parts are kept as
 * written apart from the scheme, which is put in lower case, and Serialize joins them again. Parse
 * errors quote the address through RedactURL, so a password it finds does not reach the message.
 */
#include "message/url.h"

#include <algorithm>
#include <cstring>

#include "bytes/hex.h"
#include "bytes/quote.h"
#include "core/ascii.h"

namespace httpclient {
namespace {

bool IsHex(char c) { return internal::HexValue(c) >= 0; }
bool IsUnreserved(char c) {
  return IsAsciiAlnum(c) || c == '-' || c == '_' || c == '.' || c == '~';
}

// Appends `s` with every byte that `keep` refuses as %XX (upper case).
template <typename Keep>
void AppendPercentEncoded(std::string* out, std::string_view s, Keep keep) {
  for (const char c : s) {
    if (keep(c)) {
      out->push_back(c);
    } else {
      // Unsigned, so that a byte such as 0xE9 gives the digit indexes 14 and 9; a negative char
      // would index outside the table.
      const auto b = static_cast<unsigned char>(c);
      out->push_back('%');
      out->push_back(internal::kUpperHexDigits[b >> 4]);
      out->push_back(internal::kUpperHexDigits[b & 15]);
    }
  }
}

Error ParseError(std::string_view raw, std::string_view reason) {
  return Error::New("parse " + QuoteAsciiControls(RedactURL(raw)) + ": " + std::string(reason));
}

// Characters a host may contain besides letters, digits and "-_.~"; anything
// else (a space, "{", "|", ...) makes the address invalid rather than letting
// it reach the wire.
bool IsHostChar(char c) {
  if (static_cast<unsigned char>(c) >= 0x80 || IsUnreserved(c)) return true;
  // strchr also finds the terminating NUL of its list, so a NUL byte has to be ruled out first.
  return c != '\0' && std::strchr("!$&'()*+,;=:[]<>\"%", c) != nullptr;
}

// A path byte that may stay as written in an address.
bool IsPathChar(char c) {
  if (IsUnreserved(c)) return true;
  // The percent sign is kept so that escapes already present are not escaped twice: "a%20b c" is
  // written as "a%20b%20c".
  return c != '\0' && std::strchr("%!$&'()*+,;=:@/", c) != nullptr;
}

// Checks that every % in `s` is followed by two hex digits. `raw` is the whole address and serves
// only the error text.
Error CheckEscapes(std::string_view raw, std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (i + 2 >= s.size()) {
      return ParseError(raw, "invalid URL escape " + QuoteAsciiControls(s.substr(i, 3)));
    }
    if (!IsHex(s[i + 1]) || !IsHex(s[i + 2])) {
      return ParseError(raw, "invalid URL escape " + QuoteAsciiControls(s.substr(i, 3)));
    }
    i += 2;
  }
  return Error();
}

// Splits the host into name and port and checks each. The port keeps its colon: "[::1]:80" gives
// the name "[::1]" and the port ":80". A colon with no digits after it passes.
Error CheckHost(std::string_view raw, std::string_view host) {
  std::string_view name = host;
  std::string_view port;
  if (!host.empty() && host[0] == '[') {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return ParseError(raw, "missing ']' in host");
    port = host.substr(close + 1);
    if (!port.empty() && port[0] != ':') {
      return ParseError(raw, "invalid port " + QuoteAsciiControls(port) + " after host");
    }
    name = host.substr(0, close + 1);
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    port = host.substr(colon);
    name = host.substr(0, colon);
  }
  for (size_t i = 1; i < port.size(); ++i) {
    if (!IsAsciiDigit(port[i])) {
      return ParseError(raw, "invalid port " + QuoteAsciiControls(port) + " after host");
    }
  }
  for (char c : name) {
    if (!IsHostChar(c)) {
      return ParseError(raw, "invalid character " + QuoteAsciiControls(std::string_view(&c, 1)) +
                                 " in host name");
    }
  }
  return CheckEscapes(raw, name);
}

// Returns false at the first malformed escape, with `out` holding what was decoded before it, so
// callers must not use `out` then. "%2F" gives 2 * 16 + 15 = 47, a slash.
bool Unescape(std::string_view s, bool plus_is_space, std::string* out) {
  out->clear();
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size()) return false;
      if (!IsHex(s[i + 1]) || !IsHex(s[i + 2])) return false;
      const int value = internal::HexValue(s[i + 1]) * 16 + internal::HexValue(s[i + 2]);
      out->push_back(static_cast<char>(value));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out->push_back(' ');
    } else {
      out->push_back(c);
    }
  }
  return true;
}

std::string Serialize(const URL& u) {
  std::string out;
  // Every part as written and the separators (":", "//", ":", "@", "/", "?",
  // "#"): only an escaped path byte needs more.
  out.reserve(u.Scheme.size() + u.Opaque.size() + u.User.size() + u.Password.size() +
              u.Host.size() + u.Path.size() + u.RawQuery.size() + u.Fragment.size() + 8);
  if (!u.Scheme.empty()) out.append(u.Scheme).push_back(':');
  if (!u.Opaque.empty()) {
    out.append(u.Opaque);
  } else {
    if (!u.Scheme.empty() || !u.Host.empty() || u.HasUser) {
      if (!u.Host.empty() || !u.Path.empty() || u.HasUser) out.append("//");
      if (u.HasUser) {
        out.append(u.User);
        if (u.HasPassword) out.append(":").append(u.Password);
        out.push_back('@');
      }
      out.append(u.Host);
    }
    // Without this slash, the host "h" and the path "a" would run together as "ha".
    if (!u.Path.empty() && u.Path[0] != '/' && !u.Host.empty()) out.push_back('/');
    AppendPercentEncoded(&out, u.Path, IsPathChar);
  }
  // ForceQuery keeps a bare "?" at the end of an address, as HasFragment keeps a bare "#".
  if (u.ForceQuery || !u.RawQuery.empty()) out.append("?").append(u.RawQuery);
  if (u.HasFragment) out.append("#").append(u.Fragment);
  return out;
}

}  // namespace

std::string URL::String() const { return Serialize(*this); }

std::string URL::Hostname() const {
  std::string_view h = Host;
  if (!h.empty() && h[0] == '[') {
    size_t close = h.find(']');
    // "[::1]:80" gives "::1": close is 4, so three characters are taken from index 1.
    return std::string(h.substr(1, close == std::string_view::npos ? h.npos : close - 1));
  }
  size_t colon = h.rfind(':');
  return std::string(colon == std::string_view::npos ? h : h.substr(0, colon));
}

std::string URL::Port() const {
  std::string_view h = Host;
  size_t start = 0;
  // The search for the port's colon starts at the closing bracket, past the colons of an IPv6
  // address.
  if (!h.empty() && h[0] == '[') start = h.find(']');
  if (start == std::string_view::npos) return "";
  size_t colon = h.find(':', start);
  return colon == std::string_view::npos ? "" : std::string(h.substr(colon + 1));
}

// The value may be partly filled when err is set, so callers must check err first.
Result<URL> ParseURL(std::string_view raw) {
  Result<URL> r;
  URL& u = r.value;
  for (unsigned char c : raw) {
    if (c < 0x20 || c == 0x7f) {
      r.err = ParseError(raw, "net/url: invalid control character in URL");
      return r;
    }
  }
  std::string_view rest = raw;
  // The fragment goes first, because it may itself hold "?", ":" or "/", which the steps below
  // would take for separators.
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    u.Fragment = std::string(rest.substr(hash + 1));
    u.HasFragment = true;
    rest = rest.substr(0, hash);
  }
  if (raw == "*") {
    u.Path = "*";
    return r;
  }

  // Scheme: a letter, then letters, digits, "+", "-" or ".", up to a colon.
  for (size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (IsAsciiAlpha(c)) continue;
    if (IsAsciiDigit(c) || c == '+' || c == '-' || c == '.') {
      // A scheme cannot start with one of these, so the address is read as having none.
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) {
        r.err = ParseError(raw, "missing protocol scheme");
        return r;
      }
      u.Scheme = AsciiLower(rest.substr(0, i));
      rest = rest.substr(i + 1);
    }
    break;
  }

  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.RawQuery = std::string(rest.substr(q + 1));
    u.ForceQuery = u.RawQuery.empty();
    rest = rest.substr(0, q);
  }

  // "mailto:a@b" ends here with "a@b" as Opaque and no host or path. So does "localhost:8080",
  // whose scheme reads as "localhost".
  if (!rest.empty() && rest[0] != '/' && !u.Scheme.empty()) {
    u.Opaque = std::string(rest);
    return r;
  }
  if (u.Scheme.empty()) {
    // A colon before the first slash looks like a scheme that the loop above did not accept:
    // "1a:b" is refused, while "./a:b" passes.
    size_t colon = rest.find(':');
    size_t slash = rest.find('/');
    if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
      r.err = ParseError(raw, "first path segment in URL cannot contain colon");
      return r;
    }
  }

  if (rest.substr(0, 2) == "//") {
    std::string_view authority = rest.substr(2);
    size_t slash = authority.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
    authority = authority.substr(0, slash);
    // The last "@" ends the user information, and the first colon inside it ends the user name.
    // "u:a:b@h" therefore has the user "u" and the password "a:b".
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view userinfo = authority.substr(0, at);
      authority = authority.substr(at + 1);
      u.HasUser = true;
      if (size_t colon = userinfo.find(':'); colon != std::string_view::npos) {
        u.HasPassword = true;
        u.Password = std::string(userinfo.substr(colon + 1));
        userinfo = userinfo.substr(0, colon);
      }
      u.User = std::string(userinfo);
    }
    if (Error e = CheckHost(raw, authority)) {
      r.err = e;
      return r;
    }
    u.Host = std::string(authority);
  }
  if (Error e = CheckEscapes(raw, rest)) {
    r.err = e;
    return r;
  }
  // Stored still escaped; CheckEscapes has only made sure that it can be decoded.
  u.Path = std::string(rest);
  return r;
}

std::string RedactURL(std::string_view raw) {
  // Found by position rather than by parsing, so that an address that does
  // not parse is redacted too: the user information is what stands between
  // "//" and the last "@" before the path, query or fragment.
  const size_t start = raw.find("//");
  if (start == std::string_view::npos) return std::string(raw);
  const size_t authority = start + 2;
  // min turns the "not found" position into the end of the text. end is at least authority, which
  // is at least 2, so end - 1 below cannot wrap.
  const size_t end = std::min(raw.find_first_of("/?#", authority), raw.size());
  const size_t at = raw.rfind('@', end - 1);
  if (at == std::string_view::npos || at < authority) return std::string(raw);
  const size_t colon = raw.find(':', authority);
  if (colon == std::string_view::npos || colon > at) return std::string(raw);
  std::string out(raw.substr(0, colon + 1));
  return out.append("***").append(raw.substr(at));
}

// A pair that cannot be decoded is skipped without an error and the rest is still read.
// "a=1&a=2&b" gives "a" the values "1" and "2", and "b" one empty value.
QueryValues ParseQuery(std::string_view query) {
  QueryValues values;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // Semicolons were once a separator; a pair holding one is ambiguous, so it is dropped.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    std::string key, value;
    if (!Unescape(pair.substr(0, eq), true, &key)) continue;
    if (eq != std::string_view::npos && !Unescape(pair.substr(eq + 1), true, &value)) continue;
    values[key].push_back(std::move(value));
  }
  return values;
}

bool PercentDecode(std::string_view s, std::string* out) {
  return Unescape(s, /*plus_is_space=*/false, out);
}

std::string QueryEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Spaces are let through here so that they can become "+" afterwards. A real "+" is already
  // "%2B" by then, so the two stay apart: "a b+c" gives "a+b%2Bc".
  AppendPercentEncoded(&out, s, [](char c) { return IsUnreserved(c) || c == ' '; });
  // The only spaces left are the kept ones: no escape holds a space.
  std::replace(out.begin(), out.end(), ' ', '+');
  return out;
}

std::string PathSegmentEscape(std::string_view s) {
  // Dots are unreserved and would pass unchanged, leaving a segment that means "here" or "one
  // level up" in a path.
  if (s == "." || s == "..") return s.size() == 1 ? "%2E" : "%2E%2E";
  std::string out;
  out.reserve(s.size());
  AppendPercentEncoded(&out, s, IsUnreserved);
  return out;
}

std::string EncodeForm(const QueryValues& values) {
  std::string out;
  for (const auto& [key, list] : values) {
    std::string k = QueryEscape(key);
    for (const std::string& v : list) {
      // Every pair adds at least "=", so an empty `out` means that no pair has been written yet. A
      // key with an empty list adds nothing.
      if (!out.empty()) out.push_back('&');
      out.append(k).push_back('=');
      out.append(QueryEscape(v));
    }
  }
  return out;
}

}  // namespace httpclient
