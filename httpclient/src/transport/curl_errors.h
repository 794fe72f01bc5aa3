// Turns libcurl's result codes into the causes the client reports, in the
// wording the common platform client uses where one exists ("connection
// refused", "no such host", "stopped after 10 redirects"), with libcurl's own
// explanation kept where it says more (which certificate check failed).
#pragma once

#include <curl/curl.h>

#include <string>

#include "httpclient/error.h"

namespace httpclient {

// The cause text of a failed transfer. `easy` may be null.
std::string CurlCause(CURL* easy, CURLcode code, const char* errbuf);

// The error of a failed transfer: CurlCause's text with the failure's kind,
// or ErrDeadlineExceeded() itself when libcurl's own time limit ran out.
Error CurlError(CURL* easy, CURLcode code, const char* errbuf);

}  // namespace httpclient
