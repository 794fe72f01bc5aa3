/*
 * Builds the errors for failed body reads on demand.
 */
#include "transport/body_errors.h"

#include "message/failure.h"

namespace httpclient {

// Carries no FailureKind, unlike the truncation error below.
Error ErrBodyReadAfterClose() { return Error::New("http: read on closed response body"); }

Error ErrUnexpectedEOF() { return NewTransportFailure(FailureKind::kConnection, "unexpected EOF"); }

}  // namespace httpclient
