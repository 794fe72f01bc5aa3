/*
 * Parses a proxy setting, blanks its password out of text, and decides which hosts a no-proxy list
 * or the loopback rule covers. The Proxy constructor takes the address and password out of the
 * setting, and Redact later searches for that password. NoProxyMatches parses the host once and
 * tries the list's entries in order until one matches. Addresses are compared in binary, so
 * different spellings of one address are equal.
 */
#include "transport/proxy.h"

#include <arpa/inet.h>

#include <algorithm>
#include <memory>

#include "core/ascii.h"
#include "transport/curl_handles.h"

namespace httpclient {
namespace {

void ReplaceAll(std::string* text, std::string_view from, std::string_view to) {
  // An empty `from` is found at every position, so the loop would never end.
  if (from.empty()) return;
  for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, at)) {
    text->replace(at, from.size(), to);
    // Continues behind the inserted text, which may itself contain `from`, as when the password is
    // "***".
    at += to.size();
  }
}

// An IPv4 or IPv6 address in binary, for comparing.
struct Address {
  int family = 0;  // 0: not an address
  unsigned char bytes[16] = {};
  // Gives 16 for a non-address too, so callers check `family` first.
  size_t size() const { return family == AF_INET ? 4 : 16; }
};

Address ParseAddress(std::string_view text) {
  Address a;
  const std::string s(text);
  if (inet_pton(AF_INET, s.c_str(), a.bytes) == 1) {
    a.family = AF_INET;
  } else if (inet_pton(AF_INET6, s.c_str(), a.bytes) == 1) {
    a.family = AF_INET6;
  }
  return a;
}

// Whether the first `bits` bits of `a` and `b` are equal.
bool SamePrefix(const Address& a, const Address& b, int bits) {
  // Also turns away a host that is a name, whose family is 0.
  if (a.family != b.family) return false;
  for (size_t i = 0; i < a.size() && bits > 0; ++i, bits -= 8) {
    const unsigned mask = bits >= 8 ? 0xffu : (0xffu << (8 - bits)) & 0xffu;
    if ((a.bytes[i] & mask) != (b.bytes[i] & mask)) return false;
  }
  return true;
}

// One entry of a no-proxy list against a host and port, both already in the
// form Endpoint gives them.
bool EntryMatches(std::string entry, std::string_view host, std::string_view port,
                  const Address& host_ip) {
  entry = AsciiLower(entry);
  if (const size_t slash = entry.find('/'); slash != std::string::npos) {
    const Address block = ParseAddress(entry.substr(0, slash));
    const std::string bits = entry.substr(slash + 1);
    // At most three digits reach std::stoi, which would throw on text that is no number or out of
    // range.
    if (block.family == 0 || bits.empty() || bits.size() > 3 ||
        bits.find_first_not_of("0123456789") != std::string::npos) {
      return false;
    }
    const int n = std::stoi(bits);
    return n <= static_cast<int>(block.size()) * 8 && SamePrefix(block, host_ip, n);
  }
  // A port is what follows the last colon, unless the colons belong to a
  // bare IPv6 address.
  std::string name = entry;
  std::string entry_port;
  // "[::1]:8080" gives the name "::1" and the port "8080"; anything but a colon after the bracket
  // spoils the entry.
  if (!name.empty() && name[0] == '[') {
    const size_t close = name.find(']');
    if (close == std::string::npos) return false;
    if (close + 1 < name.size()) {
      if (name[close + 1] != ':') return false;
      entry_port = name.substr(close + 2);
    }
    name = name.substr(1, close - 1);
  } else if (name.find(':') == name.rfind(':') && name.find(':') != std::string::npos) {
    // Exactly one colon: "example.com:8080" is split, "fe80::1" stays whole.
    const size_t colon = name.find(':');
    entry_port = name.substr(colon + 1);
    name.resize(colon);
  }
  // An entry without a port covers every port; "080" equals "80".
  if (!entry_port.empty() && WithoutLeadingZeros(entry_port) != port) return false;
  // The code below reads the first and last characters, so the name must not be empty.
  if (name.empty()) return false;

  const Address ip = ParseAddress(name);
  if (ip.family != 0) return SamePrefix(ip, host_ip, static_cast<int>(ip.size()) * 8);
  // "*.example.com" becomes ".example.com", which matches "a.example.com" but not "example.com"
  // itself.
  if (name.starts_with("*.")) name.erase(0, 1);
  if (name.back() == '.' && name.size() > 1) name.pop_back();
  if (name[0] == '.') return host.size() > name.size() && host.ends_with(name);
  return IsSameOrSubdomain(host, name);
}

}  // namespace

Proxy::Proxy(std::string variable, std::string value)
    : variable_(std::move(variable)), value_(std::move(value)) {
  CurlUrlPtr u(curl_url());
  // The flags libcurl parses a proxy setting with: a missing scheme means
  // http, and the scheme need not be one libcurl fetches from.
  if (!u || value_.empty() ||
      curl_url_set(u.get(), CURLUPART_URL, value_.c_str(),
                   CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME) != CURLUE_OK) {
    return;
  }
  const CurlStringPtr scheme = CurlUrlPart(u.get(), CURLUPART_SCHEME);
  const CurlStringPtr host = CurlUrlPart(u.get(), CURLUPART_HOST);
  if (!scheme || !host) return;
  const std::string s = AsciiLower(scheme.get());
  if (s != "http" && s != "https" && s != "socks4" && s != "socks4a" && s != "socks5" &&
      s != "socks5h") {
    return;
  }
  valid_ = true;
  const CurlStringPtr port = CurlUrlPart(u.get(), CURLUPART_PORT);
  const std::string h = host.get();
  address_ = (h.find(':') != std::string::npos && h[0] != '[' ? "[" + h + "]" : h) + ":" +
             (port           ? std::string(port.get())
              : s == "https" ? "443"
                             : "1080");
  // Kept both as written and decoded, since text may show either: "p%40s" and "p@s".
  if (const CurlStringPtr password = CurlUrlPart(u.get(), CURLUPART_PASSWORD)) {
    password_ = password.get();
    if (!PercentDecode(password_, &decoded_password_)) decoded_password_.clear();
  }
}

std::string Proxy::Redact(std::string text) const {
  if (password_.empty()) return text;
  // Matched by shape ("...:password@"), so that a short password cannot blank
  // out unrelated letters of the text.
  ReplaceAll(&text, value_, RedactURL(value_));
  ReplaceAll(&text, ":" + password_ + "@", ":***@");
  ReplaceAll(&text, ":" + decoded_password_ + "@", ":***@");
  return text;
}

bool IsLoopbackHost(std::string_view hostname) {
  const std::string host(hostname);
  if (IsSameOrSubdomain(host, "localhost")) return true;
  in_addr v4{};
  if (IsIPv4Form(host, &v4)) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    // Byte 12 of a mapped address is the first octet of its IPv4 part, as in ::ffff:127.0.0.1.
    return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
  }
  return false;
}

bool NoProxyMatches(std::string_view no_proxy, std::string_view host, std::string_view port) {
  const Address host_ip = ParseAddress(host);
  for (std::string_view rest = no_proxy; !rest.empty();) {
    const size_t comma = rest.find(',');
    const std::string_view entry = TrimBlank(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    // Only a "*" standing alone covers every host and port.
    if (entry == "*") return true;
    if (!entry.empty() && EntryMatches(std::string(entry), host, port, host_ip)) return true;
  }
  return false;
}

}  // namespace httpclient
