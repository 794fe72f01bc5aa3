// Many first calls at once: 200 runs of the real tool for one app, 8 at a
// time, against one dev server. All must get the one project the store keeps.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e_devserver/fixture.h"

namespace e2e_devserver {
namespace {

constexpr int kRuns = 200;
constexpr int kThreads = 8;

TEST_F(DevServerE2E, ConcurrentRunsForOneAppShareOneProject) {
  const auto app = AddApp(kDemoKey);
  testsupport::DevServer& server = StartServer();
  ASSERT_TRUE(server.ok());
  const std::string url = server.InnerApiUrl();

  std::atomic<int> next{0};
  std::vector<std::vector<testsupport::ProcessResult>> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (next.fetch_add(1) < kRuns) results[t].push_back(Run(app, url));
    });
  }
  for (auto& t : threads) t.join();

  std::set<std::string> keys;
  int runs = 0;
  for (const auto& per_thread : results) {
    for (const auto& r : per_thread) {
      ++runs;
      ASSERT_EQ(r.exit_code, 0) << r.err;
      keys.insert(ResultKey(r.out));
      EXPECT_EQ(AfterLogidLine(r.err, kDemoPath), "");
    }
  }
  EXPECT_EQ(runs, kRuns);
  EXPECT_EQ(keys.size(), 1u);
  EXPECT_EQ(testsupport::ListDevServerProjects(store()).size(), 1u);

  server.Stop();
  const std::string log = server.Log();
  size_t created = 0;
  for (size_t at = 0; (at = log.find("outcome=\"created\"", at)) != std::string::npos; ++at) {
    ++created;
  }
  EXPECT_EQ(created, 1u);
}

}  // namespace
}  // namespace e2e_devserver
