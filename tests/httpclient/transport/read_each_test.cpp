// A network body handed over piece by piece: whole and in order, stopped and
// taken up again, and what happens when the caller's function throws or
// calls back into the body it is handed.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "httpclient/env.h"
#include "support/raw_server.h"
#include "test_util.h"

namespace {

using namespace httpclient;
using httpclient_test::Bg;
using testsupport::RawServer;
namespace scripts = testsupport::scripts;

// A body whose bytes tell every position apart.
std::string Marked(size_t size) {
  std::string body(size, '\0');
  for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>(i % 251);
  return body;
}

std::string Head(size_t length) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

class ReadEachTest : public ::testing::Test {
 protected:
  ScopedEnv env_{{}};
};

// Every byte once, in order, in pieces that are never empty, whether the body
// came with the headers or after the reading began; a body taken to its end
// leaves its connection to the next request.
TEST_F(ReadEachTest, PiecesArriveWholeAndInOrder) {
  for (const size_t size : {size_t{0}, size_t{11}, size_t{64} << 10, size_t{3} << 20}) {
    SCOPED_TRACE(size);
    const std::string body = Marked(size);
    RawServer s(scripts::HoldBodyUntilReleased(Head(size), body));
    auto client = NewHttpClient(s.URL(), std::chrono::seconds(5));
    std::string got;
    int empty_pieces = 0;
    Error err;
    client->Interceptors.Response.Use([&](HttpResult in) {
      s.Release();
      got.clear();
      err = ReadEach(*in.response->body, [&](std::string_view piece) {
        empty_pieces += piece.empty() ? 1 : 0;
        got.append(piece);
        return true;
      });
      return in;
    });
    for (int request = 0; request < 2; ++request) {
      ASSERT_TRUE(client->Get(Bg(), "/b").err.ok());
      EXPECT_TRUE(err.ok()) << err.Text();
      EXPECT_EQ(got.size(), body.size());
      EXPECT_TRUE(got == body);
    }
    EXPECT_EQ(empty_pieces, 0);
    EXPECT_EQ(s.Accepted(), 1);
  }
}

// A function that stops midway loses nothing: the rest of the round it
// stopped in is staged, and Read or ReadEach goes on from there.
TEST_F(ReadEachTest, StoppingMidwayLeavesExactlyTheRest) {
  const std::string body = Marked(size_t{2} << 20);
  for (const bool then_each : {false, true}) {
    SCOPED_TRACE(then_each ? "then ReadEach" : "then Read");
    RawServer s(scripts::Respond(Head(body.size()) + body));
    auto client = NewHttpClient(s.URL(), std::chrono::seconds(5));
    std::string first;
    std::string rest;
    Error stop_err;
    Error rest_err;
    client->Interceptors.Response.Use([&](HttpResult in) {
      stop_err = ReadEach(*in.response->body, [&](std::string_view piece) {
        first.append(piece);
        return first.size() < 100000;
      });
      if (then_each) {
        rest = httpclient_test::ReadBodyEach(*in.response, &rest_err);
      } else {
        rest_err = ReadAll(*in.response->body, &rest);
      }
      return in;
    });
    ASSERT_TRUE(client->Get(Bg(), "/b").err.ok());
    EXPECT_TRUE(stop_err.ok()) << stop_err.Text();
    EXPECT_TRUE(rest_err.ok()) << rest_err.Text();
    EXPECT_GE(first.size(), 100000u);
    EXPECT_LT(first.size(), body.size());
    EXPECT_TRUE(first + rest == body);
  }
}

// An exception from the function, whether it is handed a staged piece (the
// body's start came with the headers) or one straight from libcurl (the body
// came after the reading began), reaches ReadEach's caller, and the body has
// failed. The exchange it cut short is not used again.
TEST_F(ReadEachTest, AnExceptionFromTheFunctionReachesTheCaller) {
  const std::string body = Marked(size_t{1} << 20);
  for (const bool staged : {false, true}) {
    SCOPED_TRACE(staged ? "a staged piece" : "a piece from libcurl");
    RawServer s(staged ? scripts::Respond(Head(body.size()) + body)
                       : scripts::HoldBodyUntilReleased(Head(body.size()), body));
    auto client = NewHttpClient(s.URL(), std::chrono::seconds(5));
    std::string what;
    Error after;
    bool first = true;
    client->Interceptors.Response.Use([&](HttpResult in) {
      s.Release();
      if (!std::exchange(first, false)) return in;  // the next request reads as usual
      try {
        (void)ReadEach(*in.response->body,
                       [](std::string_view) -> bool { throw std::runtime_error("disk full"); });
      } catch (const std::runtime_error& e) {
        what = e.what();
      }
      char c = 0;
      (void)in.response->body->Read(&c, 1, &after);
      return in;
    });
    ASSERT_TRUE(client->Get(Bg(), "/b").err.ok());
    EXPECT_EQ(what, "disk full");
    EXPECT_EQ(after.Text(), "http: response body reading ended by an exception");
    client->Interceptors.Response.Use(httpclient_test::Buffering());
    ASSERT_TRUE(client->Get(Bg(), "/b").err.ok());
    if (!staged) {
      EXPECT_EQ(s.Accepted(), 2);
    }
  }
}

// A read or close of the body from inside the function it is handed to fails
// at once and changes nothing; the body is still taken whole.
TEST_F(ReadEachTest, CallsBackIntoTheBodyFail) {
  const std::string body = Marked(size_t{256} << 10);
  RawServer s(scripts::HoldBodyUntilReleased(Head(body.size()), body));
  auto client = NewHttpClient(s.URL(), std::chrono::seconds(5));
  std::string got;
  Error err;
  Error read_err;
  Error each_err;
  Error close_err;
  client->Interceptors.Response.Use([&](HttpResult in) {
    s.Release();
    Body& b = *in.response->body;
    err = ReadEach(b, [&](std::string_view piece) {
      got.append(piece);
      char c = 0;
      EXPECT_EQ(b.Read(&c, 1, &read_err), 0u);
      each_err = ReadEach(b, [](std::string_view) { return true; });
      close_err = b.Close();
      return true;
    });
    return in;
  });
  ASSERT_TRUE(client->Get(Bg(), "/b").err.ok());
  EXPECT_TRUE(err.ok()) << err.Text();
  EXPECT_TRUE(got == body);
  for (const Error* e : {&read_err, &each_err, &close_err}) {
    EXPECT_EQ(e->Text(), "http: response body read or closed inside its own ReadEach");
  }
}

}  // namespace
