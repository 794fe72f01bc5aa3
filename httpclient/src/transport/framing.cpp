/*
 * Compares the Content-Length values of a header block, list items included, with the first one
 * met, and stops at the first difference.
 */
#include "transport/framing.h"

#include <string_view>

#include "core/ascii.h"
#include "message/failure.h"

namespace httpclient {

Error CheckFraming(const std::vector<std::pair<std::string, std::string>>& fields,
                   std::string_view* length) {
  bool seen = false;
  std::string_view first;
  for (const auto& [name, value] : fields) {
    if (!EqualFold(name, "content-length")) continue;
    for (std::string_view rest = value;;) {
      const size_t comma = rest.find(',');
      // Values are compared as text: "5, 5" passes as "5", while "5, 05" and "5," conflict.
      const std::string_view length = TrimBlank(rest.substr(0, comma));
      if (!seen) {
        seen = true;
        // A view into `fields`, valid only while those strings live.
        first = length;
      } else if (length != first) {
        return NewTransportFailure(FailureKind::kProtocol,
                                   "malformed HTTP response: conflicting Content-Length headers");
      }
      if (comma == std::string_view::npos) break;
      rest = rest.substr(comma + 1);
    }
  }
  *length = first;
  return Error();
}

}  // namespace httpclient
