// Whether a response's header block frames its body in one way only. Two
// Content-Length values that disagree would let whoever wrote them choose
// where this response ends and the next one on the connection begins; libcurl
// quietly takes the last one.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "httpclient/error.h"

namespace httpclient {

// A kProtocol failure when the Content-Length fields of `fields` (header
// lines as name and value, in any letter case), taken together with their
// comma-separated lists, hold values that are not all the same. Otherwise
// `*length` is that value (empty when there is none).
Error CheckFraming(const std::vector<std::pair<std::string, std::string>>& fields,
                   std::string_view* length);

}  // namespace httpclient
