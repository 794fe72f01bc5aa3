// Requests per second of one HttpClient against a local keep-alive server,
// side by side with a plain libcurl loop doing the same requests (one easy
// handle per thread, reused, the same headers, the body read into memory),
// and the connections each side opened.
//
//   build/bench/client_bench [requests-per-round] [rounds]
//
// Each round runs the same number of requests on each side (split between
// the threads); the table shows medians over the rounds.
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "httpclient/client.h"
#include "httpclient/env.h"
#include "httpclient/test_util.h"
#include "support/http_server.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kBody =
    R"({"code":0,"msg":"ok","data":{"host":"https://mem0.example","api_key":"m0-0123456789abcdef"}})";

struct Run {
  double rps = 0;
  int connections = 0;
  int failures = 0;
};

// Runs `one` (one request, true on success) `per_thread` times on each of
// `threads` threads against a fresh server, and counts what the server saw.
Run Measure(int threads, int per_thread,
            std::function<std::function<bool()>(const std::string&)> make_worker) {
  testsupport::TestHttpServer server;
  server.server().Get("/v1/item", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kBody, "application/json");
  });
  server.Start();
  const std::string url = server.URL() + "/v1/item";

  std::vector<std::function<bool()>> workers;
  for (int t = 0; t < threads; ++t) workers.push_back(make_worker(url));
  std::atomic<int> failures{0};
  std::vector<std::thread> pool;
  const auto start = Clock::now();
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      for (int i = 0; i < per_thread; ++i) {
        if (!workers[t]()) failures++;
      }
    });
  }
  for (std::thread& th : pool) th.join();
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  // Closes the connections before the server stops, which would otherwise
  // wait out their keep-alive time.
  workers.clear();
  make_worker = nullptr;
  Run r;
  r.rps = threads * per_thread / secs;
  r.connections = server.ConnectionsSeen();
  r.failures = failures.load();
  return r;
}

size_t Append(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// The plain libcurl loop: one reused easy handle, the headers the client sends.
std::function<bool()> PlainWorker(const std::string& url) {
  struct State {
    CURL* easy = curl_easy_init();
    curl_slist* headers = nullptr;
    std::string body;
    ~State() {
      curl_slist_free_all(headers);
      curl_easy_cleanup(easy);
    }
  };
  auto s = std::make_shared<State>();
  for (const char* h : {"X-Api-Key: bench-key", "Accept:", "Expect:"}) {
    s->headers = curl_slist_append(s->headers, h);
  }
  curl_easy_setopt(s->easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(s->easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(s->easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(s->easy, CURLOPT_HTTPHEADER, s->headers);
  curl_easy_setopt(s->easy, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(s->easy, CURLOPT_PROXY, "");
  curl_easy_setopt(s->easy, CURLOPT_WRITEFUNCTION, &Append);
  curl_easy_setopt(s->easy, CURLOPT_WRITEDATA, &s->body);
  return [s] {
    s->body.clear();
    long code = 0;
    return curl_easy_perform(s->easy) == CURLE_OK &&
           curl_easy_getinfo(s->easy, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && code == 200 &&
           s->body == kBody;
  };
}

// Workers sharing one HttpClient, with a response interceptor that reads the
// body into memory as the API client does. The client lives as long as its
// workers, so its connections close before the server stops.
std::function<std::function<bool()>(const std::string&)> ClientWorkers() {
  auto client = std::shared_ptr<httpclient::HttpClient>([] {
    httpclient::HeaderMap headers{{"x-api-key", "bench-key"}};
    return httpclient::NewHttpClient("", std::chrono::seconds(10), &headers);
  }()
                                                            .release());
  client->Interceptors.Response.Use(httpclient_test::Buffering());
  return [client](const std::string& url) -> std::function<bool()> {
    return [client, url] {
      httpclient::HttpResult r = client->Get(httpclient::Context::Background(), url);
      if (!r.err.ok() || !r.response) return false;
      auto* body = dynamic_cast<httpclient::BytesReader*>(r.response->body.get());
      return r.response->StatusCode == 200 && body != nullptr && body->Remaining() == kBody;
    };
  };
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int per_round = std::max(4, argc > 1 ? std::atoi(argv[1]) : 10000);
  const int rounds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 7);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // Neither side may reach for the machine's proxy or CA settings.
  httpclient::ScopedEnv env({});

  std::printf("%-8s %14s %14s %7s %12s %12s\n", "threads", "libcurl req/s", "client req/s", "ratio",
              "conns curl", "conns client");
  for (int threads : {1, 4}) {
    const int per_thread = per_round / threads;
    std::vector<double> plain_rps, client_rps, ratios;
    int plain_conns = 0, client_conns = 0, failures = 0;
    for (int round = 0; round < rounds; ++round) {
      // The two sides take turns going first, so drift in the machine's load
      // (it is shared) does not favour either; each round gives one ratio.
      Run p, c;
      if (round % 2 == 0) {
        p = Measure(threads, per_thread, PlainWorker);
        c = Measure(threads, per_thread, ClientWorkers());  // a fresh client per round
      } else {
        c = Measure(threads, per_thread, ClientWorkers());
        p = Measure(threads, per_thread, PlainWorker);
      }
      plain_rps.push_back(p.rps);
      client_rps.push_back(c.rps);
      ratios.push_back(c.rps / p.rps);
      plain_conns = std::max(plain_conns, p.connections);
      client_conns = std::max(client_conns, c.connections);
      failures += p.failures + c.failures;
    }
    std::printf("%-8d %14.0f %14.0f %7.2f %12d %12d\n", threads, Median(plain_rps),
                Median(client_rps), Median(ratios), plain_conns, client_conns);
    if (failures != 0) std::printf("  %d failed requests\n", failures);
  }
  curl_global_cleanup();
  return 0;
}
