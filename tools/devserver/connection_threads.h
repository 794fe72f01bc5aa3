// The HTTP library's task queue for the dev server: one thread per open
// connection, up to a ceiling. A fixed pool lets a few clients that send
// slowly occupy every thread while others wait; here a new connection gets a
// thread of its own at once unless `max_threads` connections are open, and
// each slow client is cut off by the head deadline. A thread, once started,
// stays for later connections.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace devserver {

class ConnectionThreads : public httplib::TaskQueue {
 public:
  explicit ConnectionThreads(size_t max_threads) : max_threads_(max_threads) {}
  ~ConnectionThreads() override;

  // Runs `fn` on an idle thread, or on a new one while fewer than
  // `max_threads` exist; beyond that it waits for a thread to become idle.
  void enqueue(std::function<void()> fn) override;

  // Lets the threads finish what is queued, then joins them.
  void shutdown() override;

 private:
  void Work();
  void StopAndJoin();

  const size_t max_threads_;
  std::mutex mu_;  // guards everything below
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;  // threads waiting for a job
  bool shutdown_ = false;
};

}  // namespace devserver
