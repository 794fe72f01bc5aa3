// A small URL parser and serialiser: it accepts absolute addresses and
// relative references, keeps the scheme in lower case, keeps the path and
// query as written (so an address round-trips unchanged), and offers query
// decoding and form encoding. The client and its transport both use it.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "httpclient/error.h"
#include "httpclient/url_escape.h"  // PathSegmentEscape, beside the other escapes

namespace httpclient {

struct URL {
  std::string Scheme;  // lower case; empty for a relative reference
  std::string Opaque;  // "mailto:x" style addresses: everything after the scheme
  std::string User;    // user name as written (still escaped)
  std::string Password;
  bool HasUser = false;
  bool HasPassword = false;
  std::string Host;  // host[:port] as written
  std::string Path;  // as written (escaped form)
  std::string RawQuery;
  bool ForceQuery = false;  // a "?" with nothing after it
  std::string Fragment;
  bool HasFragment = false;

  // The address written back as text. Bytes of the path that may not appear
  // in an address are percent-encoded; everything else is kept as written.
  std::string String() const;
  // The host without its port (brackets of an IPv6 literal removed).
  std::string Hostname() const;
  // The port, or "" when none is written.
  std::string Port() const;
};

// Parses `raw`. Errors read "parse \"<raw>\": <reason>".
Result<URL> ParseURL(std::string_view raw);

// The address with any password in its user information shown as "***",
// also when the address does not parse.
std::string RedactURL(std::string_view raw);

using QueryValues = std::map<std::string, std::vector<std::string>>;

// Decodes a query ("a=1&b=x+y"). Pairs that cannot be decoded are dropped.
QueryValues ParseQuery(std::string_view query);

// Encodes values as form data: keys sorted, each pair key=value joined by
// "&", letters, digits and "-_.~" unchanged, space as "+", other bytes %XX.
std::string EncodeForm(const QueryValues& values);

// `s` with every %XX escape decoded; false when an escape is malformed.
bool PercentDecode(std::string_view s, std::string* out);

// Form-escapes one key or value.
std::string QueryEscape(std::string_view s);

}  // namespace httpclient
