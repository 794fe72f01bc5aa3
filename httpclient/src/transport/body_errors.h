// The failures a response body reports, in the same words whether the body
// is read as it came or decoded on the way.
#pragma once

#include "httpclient/error.h"

namespace httpclient {

// "http: read on closed response body": a read after Close.
Error ErrBodyReadAfterClose();

// "unexpected EOF", a kConnection failure: the body ended before its end.
Error ErrUnexpectedEOF();

}  // namespace httpclient
