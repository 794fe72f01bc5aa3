// A failure's kind is carried once, by its cause: whatever wraps or masks
// the cause reads the same kind, and an answer with an error status has a
// kind of its own.
#include <gtest/gtest.h>

#include "httpclient/context.h"
#include "httpclient/http_error.h"
#include "message/failure.h"

namespace {

using namespace httpclient;

TEST(FailureKind, TheCauseCarriesItThroughWrappingAndMasking) {
  const Error refused = NewTransportFailure(FailureKind::kConnection, "connect: refused");
  const Error plain = Error::New("parse \"x\": invalid");
  struct Row {
    const char* name;
    Error err;
    FailureKind kind;
  };
  const Row rows[] = {
      {"a transport failure", refused, FailureKind::kConnection},
      {"wrapped", Error::Wrap("Get \"u\"", refused), FailureKind::kConnection},
      {"wrapped with a kind of its own", WrapFailure(FailureKind::kTLS, "tls", refused),
       FailureKind::kConnection},
      {"a cause of no kind", plain, FailureKind::kOther},
      {"given a kind", WithKind(FailureKind::kRequest, plain), FailureKind::kRequest},
      {"given another kind", WithKind(FailureKind::kRequest, refused), FailureKind::kConnection},
      {"wrapped with a kind", WrapFailure(FailureKind::kConnection, "buffer response body", plain),
       FailureKind::kConnection},
      {"the deadline", Error::Wrap("Get \"u\"", ErrDeadlineExceeded()), FailureKind::kTimeout},
      {"the deadline, wrapped with a kind",
       WrapFailure(FailureKind::kConnection, "buffer response body", ErrDeadlineExceeded()),
       FailureKind::kTimeout},
      {"a cancellation", ErrCanceled(), FailureKind::kCanceled},
      {"no status, nothing behind it", HttpError::Make(0, "", "down", nullptr),
       FailureKind::kOther},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(KindOf(row.err), row.kind);
    // Masked: the text replaced and the cause cut off, the kind kept.
    const Error masked = Redacted(row.err, "***");
    EXPECT_EQ(masked.Text(), "***");
    EXPECT_FALSE(masked.Cause());
    EXPECT_EQ(KindOf(masked), row.kind);
    // The HttpError of an exchange that got no response: of the same kind,
    // its text the cause's.
    const Error http = NoResponseError(Error::Wrap("Get \"u\"", masked));
    ASSERT_NE(http.As<HttpError>(), nullptr);
    EXPECT_EQ(http.As<HttpError>()->Kind, row.kind);
    EXPECT_EQ(KindOf(http), row.kind);
    EXPECT_EQ(http.Text(), "HttpError: Get \"u\": *** (status: 0)");
  }
  // A cause of no kind takes the one its place gives it, masked or not.
  EXPECT_EQ(KindOf(Redacted(WithKind(FailureKind::kProtocol, plain), "***")),
            FailureKind::kProtocol);
  // Giving a kind changes neither the text nor what the error Is().
  const Error given = WithKind(FailureKind::kRequest, plain);
  EXPECT_EQ(given.Text(), plain.Text());
  EXPECT_TRUE(given.Is(plain));
  EXPECT_EQ(KindOf(Error()), FailureKind::kNone);
}

TEST(FailureKind, AnAnswerWithAnErrorStatusHasItsOwn) {
  const Error missing = HttpError::Make(404, "404 Not Found", "", nullptr);
  EXPECT_EQ(missing.Text(), "HttpError: 404 Not Found (status: 404)");
  EXPECT_EQ(missing.As<HttpError>()->Kind, FailureKind::kErrorStatus);
  EXPECT_EQ(KindOf(missing), FailureKind::kErrorStatus);
  EXPECT_EQ(KindOf(Error::Wrap("an interceptor's", missing)), FailureKind::kErrorStatus);
}

}  // namespace
