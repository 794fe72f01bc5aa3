// Escaping text from outside for a place in an address: a program that puts
// an identifier into a request path (RawRequest::Path, a URL of its own)
// escapes it here, so the identifier can only ever be one segment.
#pragma once

#include <string>
#include <string_view>

namespace httpclient {

// `s` as exactly one path segment: every byte other than letters, digits and
// "-_.~" as %XX (upper case), and a segment that is exactly "." or ".." with
// each dot as %2E, so that it can neither add segments nor climb out of the
// path it is put into.
std::string PathSegmentEscape(std::string_view s);

}  // namespace httpclient
