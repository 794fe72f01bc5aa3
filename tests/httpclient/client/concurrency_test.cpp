// One client serving many threads: requests run truly in parallel, and
// thousands of them with interceptors stay correct (run under TSan).
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "httpclient/env.h"
#include "support/raw_server.h"
#include "test_util.h"

namespace {

using namespace httpclient;
using httpclient_test::Bg;
using httpclient_test::ReadBody;

constexpr int kThreads = 4;

// The servers here are raw-socket ones: everything in the process is then
// built with the sanitizer, so ThreadSanitizer sees every access.

std::string HeaderValue(const std::string& raw, const std::string& name) {
  size_t p = raw.find("\r\n" + name + ": ");
  if (p == std::string::npos) return "";
  p += name.size() + 4;
  return raw.substr(p, raw.find("\r\n", p) - p);
}

std::string Answer(int status, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) +
         " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(Concurrency, RequestsRunInParallel) {
  ScopedEnv env({});
  // Answers only once kThreads requests are inside the server at once; a
  // client that serialised its transfers would leave each one waiting alone.
  std::mutex mu;
  std::condition_variable cv;
  int inside = 0;
  testsupport::RawServer server([&](testsupport::RawConnection& c) {
    while (!c.ReadRequest().empty()) {
      std::unique_lock lock(mu);
      ++inside;
      cv.notify_all();
      bool all = cv.wait_for(lock, std::chrono::seconds(10), [&] { return inside >= kThreads; });
      lock.unlock();
      if (!c.Write(Answer(all ? 200 : 504, ""))) return;
    }
  });
  auto client = NewHttpClient(server.URL(), std::chrono::seconds(20));

  EXPECT_EQ(httpclient_test::GetInParallel(*client, kThreads, "/gate"),
            std::vector<int>(kThreads, 200));
}

TEST(Concurrency, ThousandsOfRequestsWithInterceptors) {
  ScopedEnv env({});
  // GET /item/<id> answers "<id>:<X-Seq>:<X-Default>"; POST answers 404
  // with the request body.
  testsupport::RawServer server([](testsupport::RawConnection& c) {
    for (;;) {
      std::string req = c.ReadRequest();
      if (req.empty()) return;
      const size_t path = req.find(' ') + 1;
      const std::string id =
          req.substr(path + 6, req.find(' ', path) - path - 6);  // after "/item/"
      std::string answer;
      if (req.rfind("POST ", 0) == 0) {
        answer = Answer(404, req.substr(req.find("\r\n\r\n") + 4));
      } else {
        answer =
            Answer(200, id + ":" + HeaderValue(req, "X-Seq") + ":" + HeaderValue(req, "X-Default"));
      }
      if (!c.Write(answer)) return;
    }
  });

  HeaderMap defaults{{"X-Default", "d"}};
  auto client = NewHttpClient(server.URL(), std::chrono::seconds(20), &defaults);
  std::atomic<int> request_walks{0}, response_walks{0};
  client->Interceptors.Request.Use([&](RequestConfig& c) {
    (*c.Headers)["X-Seq"] = std::to_string(request_walks.fetch_add(1));
    return Error();
  });
  client->Interceptors.Response.Use(httpclient_test::Buffering());
  client->Interceptors.Response.Use([&](HttpResult in) {
    response_walks++;
    return in;
  });

  constexpr int kPerThread = 500;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const std::string id = std::to_string(t * kPerThread + i);
        if (i % 10 == 9) {
          json::Value v(id);
          HttpResult r = client->Post(Bg(), "/item/" + id, &v);
          if (!r.response || r.response->StatusCode != 404 || !r.err.As<HttpError>() ||
              ReadBody(*r.response) != "\"" + id + "\"") {
            failures++;
          }
          continue;
        }
        HttpResult r = client->Get(Bg(), "/item/" + id);
        if (!r.err.ok() || !r.response) {
          failures++;
          continue;
        }
        std::string body = ReadBody(*r.response);
        if (body.rfind(id + ":", 0) != 0 || body.substr(body.size() - 2) != ":d") failures++;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(request_walks.load(), kThreads * kPerThread);
  EXPECT_EQ(response_walks.load(), kThreads * kPerThread);
  // Each thread draws one pooled handle at a time, each with one kept-alive connection.
  EXPECT_LE(server.Accepted(), kThreads);
}

}  // namespace
