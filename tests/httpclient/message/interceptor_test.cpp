// The two interceptor chains: order, short circuit, registration during a walk.
#include "httpclient/interceptor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "support/http_server.h"
#include "test_util.h"

namespace {

using namespace httpclient;
using httpclient_test::Bg;

TEST(InterceptorManager, UseReturnsPositions) {
  InterceptorManager<RequestInterceptor> m;
  EXPECT_EQ(m.Use([](RequestConfig&) { return Error(); }), 0);
  EXPECT_EQ(m.Use([](RequestConfig&) { return Error(); }), 1);
  EXPECT_EQ(m.Use([](RequestConfig&) { return Error(); }), 2);
}

class ChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.server().Get("/ok", [this](const httplib::Request& req, httplib::Response& res) {
      hits_++;
      res.set_content(req.get_header_value("X-Added") + "|" + req.get_param_value("p"),
                      "text/plain");
    });
    server_.server().Get("/status/(\\d+)",
                         [this](const httplib::Request& req, httplib::Response& res) {
                           hits_++;
                           res.status = std::stoi(req.matches[1]);
                         });
    server_.Start();
    client_ = NewHttpClient(server_.URL(), std::chrono::seconds(5));
  }

  testsupport::TestHttpServer server_;
  std::unique_ptr<HttpClient> client_;
  std::atomic<int> hits_{0};
};

TEST_F(ChainTest, RequestChainRunsInOrderAndStopsAtFirstError) {
  std::vector<int> ran;
  const Error second_err = Error::New("second refuses");
  client_->Interceptors.Request.Use([&](RequestConfig&) {
    ran.push_back(1);
    return Error();
  });
  client_->Interceptors.Request.Use([&](RequestConfig&) {
    ran.push_back(2);
    return second_err;
  });
  client_->Interceptors.Request.Use([&](RequestConfig&) {
    ran.push_back(3);
    return Error();
  });
  bool response_chain_ran = false;
  client_->Interceptors.Response.Use([&](HttpResult in) {
    response_chain_ran = true;
    return in;
  });

  HttpResult r = client_->Get(Bg(), "/ok");
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_EQ(r.response, nullptr);
  EXPECT_TRUE(r.err.Is(second_err));
  EXPECT_EQ(r.err.Text(), "second refuses");  // not wrapped
  EXPECT_FALSE(response_chain_ran);
  EXPECT_EQ(hits_.load(), 0);  // nothing was sent
}

TEST_F(ChainTest, RequestInterceptorChangesAreUsed) {
  client_->Interceptors.Request.Use([](RequestConfig& c) {
    (*c.Headers)["X-Added"] = "yes";
    c.Params = ParamMap{{"p", "from-interceptor"}};
    c.URL = "/ok";
    return Error();
  });
  client_->Interceptors.Response.Use(httpclient_test::Buffering());
  HttpResult r = client_->Get(Bg(), "/elsewhere");
  ASSERT_TRUE(r.err.ok()) << r.err.Text();
  EXPECT_EQ(httpclient_test::ReadBody(*r.response), "yes|from-interceptor");
}

TEST_F(ChainTest, ResponseChainHasNoShortCircuit) {
  // The first turns the 404's HttpError into a new error; the second passes
  // its input on; the third records what it saw.
  const Error replaced = Error::New("replaced");
  client_->Interceptors.Response.Use([&](HttpResult in) {
    EXPECT_NE(in.err.As<HttpError>(), nullptr);
    in.err = replaced;
    return in;
  });
  client_->Interceptors.Response.Use([](HttpResult in) { return in; });
  int third_status = 0;
  client_->Interceptors.Response.Use([&](HttpResult in) {
    third_status = in.response ? in.response->StatusCode : -1;
    return in;
  });
  HttpResult r = client_->Get(Bg(), "/status/404");
  EXPECT_EQ(third_status, 404);
  ASSERT_NE(r.response, nullptr);
  EXPECT_TRUE(r.err.Is(replaced));
}

TEST_F(ChainTest, ResponseInterceptorMayClearTheError) {
  client_->Interceptors.Response.Use([](HttpResult in) {
    in.err = Error();
    return in;
  });
  HttpResult r = client_->Get(Bg(), "/status/500");
  ASSERT_NE(r.response, nullptr);
  EXPECT_EQ(r.response->StatusCode, 500);
  EXPECT_TRUE(r.err.ok());
}

TEST_F(ChainTest, UseDuringARunningWalkWaitsAndAppliesFromTheNextRequest) {
  std::promise<void> in_walk;
  std::promise<void> let_go;
  std::shared_future<void> let_go_f = let_go.get_future().share();
  std::atomic<bool> first = true;
  client_->Interceptors.Request.Use([&](RequestConfig&) {
    if (first.exchange(false)) {
      in_walk.set_value();
      let_go_f.wait();
    }
    return Error();
  });
  std::atomic<int> late_runs{0};

  auto request = std::async(std::launch::async, [&] { return client_->Get(Bg(), "/ok"); });
  in_walk.get_future().wait();
  auto registration = std::async(std::launch::async, [&] {
    return client_->Interceptors.Request.Use([&](RequestConfig&) {
      late_runs++;
      return Error();
    });
  });
  // The registration cannot finish while the walk holds the list.
  EXPECT_EQ(registration.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  let_go.set_value();
  EXPECT_EQ(registration.get(), 1);
  EXPECT_TRUE(request.get().err.ok());
  EXPECT_EQ(late_runs.load(), 0);  // the running walk did not see it

  EXPECT_TRUE(client_->Get(Bg(), "/ok").err.ok());
  EXPECT_EQ(late_runs.load(), 1);
}

TEST_F(ChainTest, InterceptorExceptionReleasesTheLock) {
  client_->Interceptors.Request.Use([](RequestConfig&) -> Error { throw std::runtime_error("x"); });
  EXPECT_THROW(client_->Get(Bg(), "/ok"), std::runtime_error);
  // A registration would block forever if the shared lock had leaked.
  EXPECT_EQ(client_->Interceptors.Request.Use([](RequestConfig&) { return Error(); }), 1);
}

}  // namespace
