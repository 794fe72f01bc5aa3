// Turns libcurl's result codes into the causes the client reports: short
// fixed texts naming what failed and where ("dial tcp 127.0.0.1:9: connect:
// connection refused", "dial tcp: lookup h: no such host", "stopped after 10
// redirects"), with libcurl's own explanation kept where it says more (which
// certificate check failed), and each failure's kind.
#pragma once

#include <curl/curl.h>

#include <string>

#include "httpclient/error.h"

namespace httpclient {

// The cause text of a failed transfer. `easy` may be null; `proxy` is the
// "host:port" of the proxy the transfer went through, empty when direct.
std::string CurlCause(CURL* easy, CURLcode code, const char* errbuf, const std::string& proxy);

// The error of a failed transfer: CurlCause's text with the failure's kind,
// or ErrDeadlineExceeded() itself when libcurl's own time limit ran out.
Error CurlError(CURL* easy, CURLcode code, const char* errbuf, const std::string& proxy);

// Whether the process is out of descriptors (has fewer than two to spare).
// libcurl reports a socket or file it could not open for that reason as a
// failed connection or an unreadable certificate file, which blames the wrong
// thing.
bool OutOfDescriptors();
inline constexpr char kTooManyOpenFiles[] = "too many open files";

}  // namespace httpclient
