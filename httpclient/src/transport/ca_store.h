// Where TLS peers' certificates are verified against: the CA store that
// libcurl is handed for the origin and for an https:// proxy alike.
//
// An explicit CA file (SSL_CERT_FILE by default) replaces the default
// bundle, an explicit CA directory (SSL_CERT_DIR by default; a list split
// at ':' as OpenSSL splits it) replaces the default directory; whichever of
// the two is not given keeps its default. The defaults are the places the
// Linux distribution families keep their stores: the first bundle file that
// exists, and a directory only where it holds OpenSSL's hashed names
// (<8 hex digits>.<n>). Where such a directory exists it stands in for the
// bundle: distributions that ship both write the same roots into each, and a
// hashed directory is looked up one issuer at a time, while a bundle is
// parsed whole for every TLS context (~30 ms for Debian's).
#pragma once

#include <string>
#include <vector>

#include "httpclient/error.h"

namespace httpclient {

// The default places, in the order they are tried.
struct CaLocations {
  std::vector<std::string> bundles;
  std::vector<std::string> dirs;

  // The distribution families' own places.
  static CaLocations System();
};

struct CaStore {
  std::string file;  // given to libcurl as CURLOPT_CAINFO; empty: none
  std::string dir;   // CURLOPT_CAPATH; empty: none
  // Set when there is nothing to verify against at all: TLS exchanges fail
  // with it rather than with a verification failure that names no cause.
  Error err;
};

// The store for an explicit `file` and `dir` (each empty when not given),
// the rest from `defaults`. Looks at the file system; an explicit path is
// taken as given, so a wrong one fails the handshake with its own text.
CaStore SelectCaStore(const std::string& file, const std::string& dir,
                      const CaLocations& defaults = CaLocations::System());

// Whether `dir` holds at least one name of the form OpenSSL looks up.
bool HoldsHashedCertificates(const std::string& dir);

}  // namespace httpclient
