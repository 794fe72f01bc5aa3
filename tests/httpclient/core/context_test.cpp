#include "httpclient/context.h"

#include <gtest/gtest.h>

#include <chrono>

#include "httpclient/client.h"
#include "support/http_server.h"
#include "test_util.h"

namespace httpclient {
namespace {

using std::chrono::nanoseconds;

// Deadlines are sums of a clock reading and a timeout; timeouts at the ends
// of the range must neither wrap round nor be undefined.
TEST(ContextTest, TimeoutsSaturate) {
  struct Row {
    const char* name;
    nanoseconds timeout;
    bool expired;
  };
  const Row rows[] = {
      {"no limit", nanoseconds::max(), false},     {"an hour", std::chrono::hours(1), false},
      {"zero", nanoseconds::zero(), true},         {"negative", -std::chrono::seconds(1), true},
      {"most negative", nanoseconds::min(), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Context ctx = Context::Background().WithTimeout(row.timeout);
    EXPECT_EQ(ctx.Done(), row.expired) << ctx.Err().Text();
    if (row.expired) {
      EXPECT_TRUE(ctx.Err().Is(ErrDeadlineExceeded()));
    }
  }
  // A child keeps the earlier of its own and its parent's deadline.
  const Context near = Context::Background().WithTimeout(std::chrono::seconds(5));
  EXPECT_EQ(near.WithTimeout(nanoseconds::max()).Deadline(), near.Deadline());
}

TEST(ContextTest, ClientWithoutLimitStillAnswers) {
  testsupport::TestHttpServer server;
  server.server().Get("/x", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("ok", "text/plain");
  });
  server.Start();
  auto client = NewHttpClient(server.URL(), nanoseconds::max());
  client->Interceptors.Response.Use(httpclient_test::Buffering());
  HttpResult r = client->Get(Context::Background(), "/x");
  ASSERT_TRUE(r.err.ok()) << r.err.Text();
  EXPECT_EQ(httpclient_test::ReadBody(*r.response), "ok");
}

}  // namespace
}  // namespace httpclient
