// Registrations on a list that is being walked all the time: a registration
// waits only for the walks already running when it was called, never for
// those that start after it, and every walk sees the list whole.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "httpclient/interceptor.h"

namespace {

using namespace httpclient;
using Manager = InterceptorManager<RequestInterceptor>;

// A flag that threads wait for, never longer than `kBound`: a registration
// that starves makes the test fail instead of hanging.
constexpr auto kBound = std::chrono::seconds(20);

class Flag {
 public:
  void Set() {
    std::lock_guard lock(mu_);
    set_ = true;
    cv_.notify_all();
  }
  bool Wait() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kBound, [&] { return set_; });
  }
  bool IsSet() {
    std::lock_guard lock(mu_);
    return set_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool set_ = false;
};

// Runs every interceptor of `m` once, in one walk.
void RunAll(const Manager& m) {
  RequestConfig c;
  m.ForEach([&c](const RequestInterceptor& i) { (void)i(c); });
}

int Count(const Manager& m) {
  int n = 0;
  m.ForEach([&n](const RequestInterceptor&) { ++n; });
  return n;
}

TEST(InterceptorRegistration, DoesNotWaitForWalksThatStartAfterIt) {
  Manager m;
  Flag first_walk_inside, let_first_walk_go, registered, late_walk_inside;
  std::atomic<bool> first = true;
  m.Use([&](RequestConfig&) {
    if (first.exchange(false)) {
      first_walk_inside.Set();
      EXPECT_TRUE(let_first_walk_go.Wait());
    }
    return Error();
  });

  // A walk that is running when the registration is called.
  std::thread early([&] { RunAll(m); });
  ASSERT_TRUE(first_walk_inside.Wait());

  std::thread registration([&] {
    // The new interceptor holds up every walk that runs it until the
    // registration has returned: a registration that waited for those walks
    // would never return.
    EXPECT_EQ(m.Use([&](RequestConfig&) {
      late_walk_inside.Set();
      EXPECT_TRUE(registered.Wait());
      return Error();
    }),
              1);
    registered.Set();
  });

  // Walks that start after the registration was called: the first to find
  // the new interceptor runs it and stays inside it.
  std::thread late([&] {
    while (!late_walk_inside.IsSet()) RunAll(m);
  });
  ASSERT_TRUE(late_walk_inside.Wait());
  EXPECT_FALSE(registered.IsSet());  // the early walk is still running

  let_first_walk_go.Set();
  EXPECT_TRUE(registered.Wait());
  early.join();
  registration.join();
  late.join();
  EXPECT_EQ(Count(m), 2);
}

TEST(InterceptorRegistration, ConcurrentRegistrationsKeepOrderAndWalksSeeAWholeList) {
  // Each interceptor appends its own position to the walk's record; a walk
  // must see positions 0, 1, 2, ... with none missing or repeated, and the
  // registrations must hand out every position once.
  constexpr int kRegistrars = 4;
  constexpr int kPerRegistrar = 50;
  constexpr int kTotal = kRegistrars * kPerRegistrar;
  constexpr int kWalkers = 4;
  Manager m;
  std::vector<std::vector<int>> positions(kRegistrars);
  std::atomic<int> registrars_done{0};
  std::atomic<int> torn{0}, walks{0};

  std::vector<std::thread> threads;
  threads.reserve(kWalkers + kRegistrars);
  for (int w = 0; w < kWalkers; ++w) {
    threads.emplace_back([&] {
      do {
        std::vector<int> order;
        m.ForEach([&](const RequestInterceptor& i) {
          RequestConfig c;
          (void)i(c);
          order.push_back(std::stoi(c.URL));
        });
        for (size_t k = 0; k < order.size(); ++k) {
          if (order[k] != static_cast<int>(k)) torn++;
        }
        walks++;
      } while (registrars_done.load() < kRegistrars);
    });
  }
  std::mutex position_mu;  // makes a registration and the label it gets one step
  for (int r = 0; r < kRegistrars; ++r) {
    threads.emplace_back([&, r] {
      for (int k = 0; k < kPerRegistrar; ++k) {
        std::lock_guard lock(position_mu);
        const int next = Count(m);
        positions[r].push_back(m.Use([next](RequestConfig& c) {
          c.URL = std::to_string(next);
          return Error();
        }));
      }
      registrars_done++;
    });
  }
  for (std::thread& t : threads) t.join();

  std::vector<bool> handed_out(kTotal, false);
  for (const auto& list : positions) {
    for (int p : list) {
      ASSERT_GE(p, 0);
      ASSERT_LT(p, kTotal);
      EXPECT_FALSE(handed_out[p]) << p;
      handed_out[p] = true;
    }
  }
  EXPECT_EQ(torn.load(), 0);
  EXPECT_GT(walks.load(), 0);
  EXPECT_EQ(Count(m), kTotal);
}

// Walks run all the time, half of them with a walk of the same list nested
// inside, while several threads register: every walk sees one whole list
// (a prefix of the final one, in its order), a nested walk sees at least
// what the walk around it sees, and no walk that began before a
// registration was called is still running once that registration has
// returned.
TEST(InterceptorRegistration, WalksUnderRegistrationsSeeWholeListsAndAreWaitedFor) {
  constexpr int kWalkers = 6;
  constexpr int kRegistrars = 3;
  constexpr int kPerRegistrar = 40;
  constexpr int kTotal = 1 + kRegistrars * kPerRegistrar;
  Manager m;
  // Each interceptor writes its id, which says who registered it; the
  // position it got is known once its registration returns.
  const auto withId = [](int id) {
    return [id](RequestConfig& c) {
      c.URL = std::to_string(id);
      return Error();
    };
  };
  std::vector<int> positionOf(kTotal, -1);  // by id; written by that id's registrar
  positionOf[0] = m.Use(withId(0));         // every walk visits at least once

  // One sequence orders the walks' beginnings and the registrations' calls.
  // A walk draws its ticket inside itself, so it began before the
  // registrations that draw later tickets were called.
  std::atomic<long> clock{0};
  std::atomic<long> returned{-1};  // the latest ticket whose registration has returned
  std::atomic<int> registrarsDone{0};
  std::atomic<int> late{0}, shrunk{0};

  struct Seen {
    size_t length;
    uint64_t hash;  // of the ids in walk order
  };
  const auto step = [](uint64_t h, int id) { return h * 1000003u + static_cast<uint64_t>(id) + 1; };
  std::vector<std::vector<Seen>> seen(kWalkers);

  std::vector<std::thread> threads;
  threads.reserve(kWalkers + kRegistrars);
  for (int w = 0; w < kWalkers; ++w) {
    threads.emplace_back([&, w] {
      do {
        long begun = -1;
        int nested = -1;
        Seen walk{0, 0};
        m.ForEach([&](const RequestInterceptor& i) {
          if (begun < 0) {
            begun = clock.fetch_add(1);
            if (w % 2 == 0) nested = Count(m);
          }
          RequestConfig c;
          (void)i(c);
          walk.hash = step(walk.hash, std::stoi(c.URL));
          ++walk.length;
          std::this_thread::yield();
          if (returned.load() > begun) ++late;
        });
        if (nested >= 0 && static_cast<size_t>(nested) < walk.length) ++shrunk;
        seen[w].push_back(walk);
      } while (registrarsDone.load() < kRegistrars);
    });
  }
  for (int r = 0; r < kRegistrars; ++r) {
    threads.emplace_back([&, r] {
      for (int k = 0; k < kPerRegistrar; ++k) {
        const int id = 1 + r * kPerRegistrar + k;
        const long called = clock.fetch_add(1);
        positionOf[id] = m.Use(withId(id));
        long was = returned.load();
        while (was < called && !returned.compare_exchange_weak(was, called)) {
        }
      }
      registrarsDone++;
    });
  }
  for (std::thread& t : threads) t.join();

  // The final list, by position, and the hash of each of its prefixes.
  std::vector<int> idAt(kTotal, -1);
  for (int id = 0; id < kTotal; ++id) {
    ASSERT_GE(positionOf[id], 0);
    ASSERT_LT(positionOf[id], kTotal);
    EXPECT_EQ(idAt[positionOf[id]], -1) << "position " << positionOf[id] << " handed out twice";
    idAt[positionOf[id]] = id;
  }
  std::vector<uint64_t> prefix(kTotal + 1, 0);
  for (int p = 0; p < kTotal; ++p) prefix[p + 1] = step(prefix[p], idAt[p]);

  int torn = 0;
  size_t walks = 0;
  for (const auto& list : seen) {
    walks += list.size();
    for (const Seen& walk : list) {
      if (walk.length == 0 || walk.length > kTotal || walk.hash != prefix[walk.length]) ++torn;
    }
  }
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(late.load(), 0);
  EXPECT_EQ(shrunk.load(), 0);
  EXPECT_GT(walks, 0u);
  EXPECT_EQ(Count(m), kTotal);
}

TEST(InterceptorRegistration, AnInterceptorKeepsItsStateAcrossLaterRegistrations) {
  Manager m;
  m.Use([n = 0](RequestConfig& c) mutable {
    c.URL = std::to_string(++n);
    return Error();
  });
  RequestConfig c;
  m.ForEach([&](const RequestInterceptor& i) { (void)i(c); });
  m.Use([](RequestConfig&) { return Error(); });
  m.ForEach([&](const RequestInterceptor& i) { (void)i(c); });
  EXPECT_EQ(c.URL, "2");
}

}  // namespace
