// The connections a client keeps between requests: as many idle ones per
// host as TransportConfig::MaxIdleConnsPerHost says, each host its own.
// Bursts of parallel requests, so it runs under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "httpclient/client.h"
#include "httpclient/env.h"
#include "support/raw_server.h"
#include "test_util.h"

namespace {

using namespace httpclient;
using httpclient_test::Bg;

// Answers each request only once a whole burst of `burst` requests is inside
// the server at once, so every burst needs that many connections.
class BurstServer {
 public:
  explicit BurstServer(int burst)
      : burst_(burst), raw_([this](testsupport::RawConnection& c) {
          while (!c.ReadRequest().empty()) {
            std::unique_lock lock(mu_);
            const int target = (inside_ / burst_ + 1) * burst_;
            ++inside_;
            cv_.notify_all();
            const bool all =
                cv_.wait_for(lock, std::chrono::seconds(10), [&] { return inside_ >= target; });
            lock.unlock();
            if (!c.Write(all ? "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"
                             : "HTTP/1.1 504 X\r\nContent-Length: 0\r\n\r\n")) {
              return;
            }
          }
        }) {}

  std::string URL() const { return raw_.URL(); }
  int Accepted() const { return raw_.Accepted(); }

 private:
  const int burst_;
  std::mutex mu_;
  std::condition_variable cv_;
  int inside_ = 0;
  testsupport::RawServer raw_;
};

TEST(KeptConnections, AsManyIdleOnesPerHostAsTheSettingSays) {
  constexpr int kBurst = 4;
  ScopedEnv env({});
  struct Row {
    int setting;
    int want_accepted;  // over two bursts
  };
  // Kept connections serve the second burst; each one more needs a new one.
  for (const Row& row : {Row{0, kBurst}, Row{1, 2 * kBurst - 1}, Row{2, 2 * kBurst - 2}}) {
    SCOPED_TRACE("MaxIdleConnsPerHost " + std::to_string(row.setting));
    BurstServer server(kBurst);
    TransportConfig config;
    config.MaxIdleConnsPerHost = row.setting;
    auto client =
        NewHttpClient(server.URL(), std::chrono::seconds(20), nullptr, nullptr, nullptr, &config);
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(httpclient_test::GetInParallel(*client, kBurst, "/burst"),
                std::vector<int>(kBurst, 200));
    }
    EXPECT_EQ(server.Accepted(), row.want_accepted);
  }
}

// Each host keeps its own connection, whether one thread sends every request
// or each round runs on a thread of its own that exits after it: the threads
// after it use the connections it kept, whichever host it served last.
TEST(KeptConnections, EachHostKeepsItsOwnConnection) {
  ScopedEnv env({});
  const auto answer = [](testsupport::RawConnection& c) {
    while (!c.ReadRequest().empty()) {
      if (!c.Write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")) return;
    }
  };
  for (const bool thread_per_round : {false, true}) {
    SCOPED_TRACE(thread_per_round ? "a thread per round" : "one thread");
    testsupport::RawServer a(answer), b(answer);
    auto client = NewHttpClient("", std::chrono::seconds(5));
    const auto round = [&] {
      for (const testsupport::RawServer* s : {&a, &b, &a}) {
        HttpResult r = client->Get(Bg(), s->URL() + "/x");
        ASSERT_TRUE(r.err.ok()) << r.err.Text();
      }
    };
    for (int i = 0; i < 3; ++i) {
      if (thread_per_round) {
        std::thread(round).join();
      } else {
        round();
      }
    }
    EXPECT_EQ(a.Accepted(), 1);
    EXPECT_EQ(b.Accepted(), 1);
  }
}

}  // namespace
