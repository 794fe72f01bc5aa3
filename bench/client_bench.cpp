// Requests per second, CPU, page faults and heap allocations per request of
// the library against a local
// keep-alive server, side by side with a plain libcurl loop doing the same
// requests (one easy handle per thread, reused, the same headers), at 1, 4,
// 16 and 64 threads, for a small JSON POST (through HttpClient and through
// APIClient), for 64 KiB and 4 MiB answers read into memory ("buffered"),
// taken piece by piece through ReadEach and dropped ("streamed") or read in
// 16 KiB pieces through Read and dropped ("read"), and for a 1 MiB upload.
//
//   build/bench/client_bench [rounds] [case-filter] [thread-counts]
//   build/bench/client_bench 5 4mib 1,16
//
// Each round runs the same requests on each side against a fresh server, the
// two sides taking turns going first; the table shows medians over rounds of
// each side's rate and of the per-round ratios.
#include <curl/curl.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_server.h"
#include "httpclient/api/client.h"
#include "httpclient/buffering.h"
#include "httpclient/client.h"
#include "httpclient/env.h"
#include "httpclient/json/writer.h"
#include "httpclient/jwt.h"

// Heap allocations of the calling thread: malloc and friends are replaced for
// the whole program, counting and passing on to the C library's own.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): the C
// library's own allocator entry points, which the replacements call.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t nmemb, size_t size);
void* __libc_realloc(void* ptr, size_t size);
}
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
namespace {
thread_local long tls_allocations = 0;
}  // namespace
extern "C" void* malloc(size_t size) {
  ++tls_allocations;
  return __libc_malloc(size);
}
extern "C" void* calloc(size_t nmemb, size_t size) {
  ++tls_allocations;
  return __libc_calloc(nmemb, size);
}
extern "C" void* realloc(void* ptr, size_t size) {
  ++tls_allocations;
  return __libc_realloc(ptr, size);
}

namespace {

using Clock = std::chrono::steady_clock;
using Worker = std::function<bool()>;
// Makes the worker of one thread, given the server's base URL.
using WorkerFactory = std::function<Worker(const std::string&)>;

const std::string kSmallAnswer =
    R"({"code":0,"msg":"ok","data":{"host":"https://mem0.example","api_key":"m0-0123456789abcdef"}})";
const std::string kPostBody = R"({"app_id":"demo_app","tenant_id":1001,"force":false})";

// What becomes of an answer's body.
enum class Body {
  kBuffered,  // read into memory
  kStreamed,  // handed over piece by piece (ReadEach) and dropped
  kRead,      // read in 16 KiB pieces (Read) and dropped
};

struct Case {
  const char* name;
  const char* path;  // the route the server answers
  size_t answer;     // bytes of the answer's body (0: the small JSON document)
  size_t upload;     // a POST of this many bytes in memory instead of the JSON
  int requests;      // per side and round, split between the threads
  bool post;         // a POST, else a GET
  Body body;
  bool api;  // through APIClient, else HttpClient
};

// The bytes of the upload case, the same for every request.
const std::string& UploadBytes(size_t n) {
  static const std::string bytes(size_t{1} << 20, 'u');
  return n == bytes.size() ? bytes : throw std::logic_error("upload size");
}

const Case kCases[] = {
    {"post-client", "/v1/item", 0, 0, 40000, true, Body::kBuffered, false},
    {"post-api", "/v1/item", 0, 0, 40000, true, Body::kBuffered, true},
    {"64kib-buffered", "/v1/64k", 64 << 10, 0, 10000, false, Body::kBuffered, false},
    {"64kib-streamed", "/v1/64k", 64 << 10, 0, 10000, false, Body::kStreamed, false},
    {"64kib-read", "/v1/64k", 64 << 10, 0, 10000, false, Body::kRead, false},
    {"4mib-buffered", "/v1/4m", 4 << 20, 0, 400, false, Body::kBuffered, false},
    {"4mib-streamed", "/v1/4m", 4 << 20, 0, 400, false, Body::kStreamed, false},
    {"4mib-read", "/v1/4m", 4 << 20, 0, 400, false, Body::kRead, false},
    {"1mib-upload", "/v1/item", 0, 1 << 20, 2000, true, Body::kBuffered, false},
};

// The server's event loops: enough that the server is never what limits the
// rate (plain libcurl's rate grows with its threads).
constexpr int kServerLoops = 4;

struct Run {
  double rps = 0;
  double cpu_us = 0;       // CPU time of the requesting threads per request
  double faults = 0;       // minor page faults of the requesting threads per request
  double allocations = 0;  // heap allocations of the requesting threads per request
  int connections = 0;
  int failures = 0;
};

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

long ThreadFaults() {
  rusage ru{};
  getrusage(RUSAGE_THREAD, &ru);
  return ru.ru_minflt;
}

// Runs `per_thread` requests on each of `threads` threads against a fresh
// server, and counts the connections it accepted.
Run Measure(const Case& c, int threads, int per_thread, WorkerFactory make_worker) {
  bench::BenchServer server({{"/v1/item", kSmallAnswer}, {c.path, std::string(c.answer, 'x')}},
                            kServerLoops);

  std::vector<Worker> workers;
  workers.reserve(static_cast<size_t>(threads));
  for (int t = 0; t < threads; ++t) workers.push_back(make_worker(server.URL() + c.path));
  std::atomic<int> failures{0};
  std::atomic<long> faults{0};
  std::atomic<long> allocations{0};
  std::atomic<int64_t> cpu_ns{0};
  std::vector<std::thread> pool;
  pool.reserve(static_cast<size_t>(threads));
  const auto start = Clock::now();
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      const double cpu0 = ThreadCpuSeconds();
      const long faults0 = ThreadFaults();
      const long allocations0 = tls_allocations;
      for (int i = 0; i < per_thread; ++i) {
        if (!workers[t]()) failures++;
      }
      cpu_ns += static_cast<int64_t>((ThreadCpuSeconds() - cpu0) * 1e9);
      faults += ThreadFaults() - faults0;
      allocations += tls_allocations - allocations0;
    });
  }
  for (std::thread& th : pool) th.join();
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  // Closes the connections before the server stops, which would otherwise
  // wait out their keep-alive time.
  workers.clear();
  make_worker = nullptr;
  const double n = static_cast<double>(threads) * per_thread;
  Run r;
  r.rps = n / secs;
  r.cpu_us = static_cast<double>(cpu_ns.load()) / 1e3 / n;
  r.faults = static_cast<double>(faults.load()) / n;
  r.allocations = static_cast<double>(allocations.load()) / n;
  r.connections = server.Connections();
  r.failures = failures.load();
  return r;
}

struct PlainState {
  CURL* easy = curl_easy_init();
  curl_slist* headers = nullptr;
  std::string body;
  size_t received = 0;
  PlainState() = default;
  PlainState(const PlainState&) = delete;
  PlainState& operator=(const PlainState&) = delete;
  ~PlainState() {
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
  }
};

size_t Append(char* data, size_t size, size_t n, void* self) {
  static_cast<PlainState*>(self)->body.append(data, size * n);
  return size * n;
}

size_t Count(char* /*data*/, size_t size, size_t n, void* self) {
  static_cast<PlainState*>(self)->received += size * n;
  return size * n;
}

// The API client's identity; the plain loop signs one token for it, as a
// caller that caches its token does, so both send the same bytes.
httpclient::CustomClaims ApiClaims() {
  httpclient::CustomClaims claims;
  claims.AccessKey = "1001_demo_app_dev";
  claims.TenantID = 1001;
  claims.AppID = "demo_app";
  return claims;
}
const char* const kApiSecret = "bench-secret-bench-secret-bench-secret";

// The plain libcurl loop: one reused easy handle, the headers the library
// sends for the same request (for the API client's POST: its query, its
// built-in header, its access key and a bearer token signed for the same
// claims).
WorkerFactory PlainWorkers(const Case& c) {
  std::string token;
  if (c.api) {
    httpclient::JWTConfig config;
    config.SecretKey = kApiSecret;
    auto [signed_token, err] = httpclient::GenerateJWTToken(config, ApiClaims());
    if (!err.ok()) throw std::runtime_error(err.Text());
    token = std::move(signed_token);
  }
  return [c, token](const std::string& base_url) -> Worker {
    auto s = std::make_shared<PlainState>();
    std::string url = base_url;
    std::vector<std::string> lines = {
        std::string("X-Api-Key: ") + (c.api ? ApiClaims().AccessKey : "bench-key"),
        "Accept:", "Expect:"};
    if (c.post) lines.emplace_back("Content-Type: application/json");
    if (c.api) {
      url += "?dbBranch=main";
      lines.emplace_back("X-Trevix-Bizsource: quilox");
      lines.emplace_back("Authorization: Bearer " + token);
    }
    for (const std::string& h : lines) s->headers = curl_slist_append(s->headers, h.c_str());
    curl_easy_setopt(s->easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(s->easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(s->easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(s->easy, CURLOPT_HTTPHEADER, s->headers);
    curl_easy_setopt(s->easy, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(s->easy, CURLOPT_PROXY, "");
    if (c.post) {
      const std::string& body = c.upload > 0 ? UploadBytes(c.upload) : kPostBody;
      curl_easy_setopt(s->easy, CURLOPT_POSTFIELDS, body.c_str());
      curl_easy_setopt(s->easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
    curl_easy_setopt(s->easy, CURLOPT_WRITEFUNCTION, c.body == Body::kBuffered ? &Append : &Count);
    curl_easy_setopt(s->easy, CURLOPT_WRITEDATA, s.get());
    const size_t want = c.post ? kSmallAnswer.size() : c.answer;
    return [s, want] {
      // A fresh string for each answer, as a caller that keeps the body does.
      s->body = std::string();
      s->received = 0;
      long code = 0;
      return curl_easy_perform(s->easy) == CURLE_OK &&
             curl_easy_getinfo(s->easy, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && code == 200 &&
             std::max(s->body.size(), s->received) == want;
    };
  };
}

// Takes a streamed body piece by piece inside the response chain, or reads it
// in 16 KiB pieces, keeping only the count in the response's place.
httpclient::ResponseInterceptor Draining(Body how) {
  return [how](httpclient::HttpResult in) {
    if (!in.response || !in.response->body) return in;
    size_t total = 0;
    httpclient::Error err;
    if (how == Body::kStreamed) {
      err = httpclient::ReadEach(*in.response->body, [&total](std::string_view piece) {
        total += piece.size();
        return true;
      });
    } else {
      char buf[16384];
      while (size_t n = in.response->body->Read(buf, sizeof buf, &err)) total += n;
    }
    (void)in.response->body->Close();  // read to its end: nothing is left to lose
    in.response->body = std::make_shared<httpclient::BytesReader>(std::to_string(total));
    if (err) in.err = err;
    return in;
  };
}

bool BodyIs(const httpclient::HttpResult& r, bool buffered, size_t want) {
  if (!r.err.ok() || !r.response || r.response->StatusCode != 200) return false;
  auto* body = dynamic_cast<httpclient::BytesReader*>(r.response->body.get());
  if (body == nullptr) return false;
  return buffered ? body->Size() == want : body->Remaining() == std::to_string(want);
}

// Workers sharing one client. The client lives as long as its workers, so
// its connections close before the server stops.
WorkerFactory LibraryWorkers(const Case& c) {
  const size_t want = c.post ? kSmallAnswer.size() : c.answer;
  const auto body = std::make_shared<httpclient::json::Value>(httpclient::json::Value::Object{
      {"app_id", "demo_app"}, {"tenant_id", int64_t{1001}}, {"force", false}});
  if (c.api) {
    httpclient::api::APIClientOptions opts;
    opts.AccessKey = ApiClaims().AccessKey;
    opts.SecretKey = kApiSecret;
    opts.AppID = ApiClaims().AppID;
    opts.TenantID = *ApiClaims().TenantID;
    opts.Timeout = std::chrono::seconds(10);
    std::shared_ptr<httpclient::api::APIClient> api = httpclient::api::NewAPIClient(opts);
    return [api, body, want](const std::string& url) -> Worker {
      return [api, body, want, url] {
        httpclient::api::RawRequest req;
        req.Method = "POST";
        req.Path = url;
        req.Body = *body;
        return BodyIs(api->DoRawRequest(std::move(req)), true, want);
      };
    };
  }
  httpclient::HeaderMap headers{{"x-api-key", "bench-key"}};
  std::shared_ptr<httpclient::HttpClient> client =
      httpclient::NewHttpClient("", std::chrono::seconds(10), &headers);
  client->Interceptors.Response.Use(
      c.body == Body::kBuffered ? httpclient::NewBufferingInterceptor() : Draining(c.body));
  if (c.upload > 0) {
    // One body per thread, rewound for each request: the bytes are the
    // caller's, in memory, as the plain loop's are.
    const size_t upload = c.upload;
    return [client, want, upload](const std::string& url) -> Worker {
      auto bytes = std::make_shared<httpclient::BytesReader>(UploadBytes(upload));
      return [client, want, url, bytes] {
        bytes->Rewind();
        httpclient::RequestConfig rc;
        rc.Method = "POST";
        rc.URL = url;
        rc.Headers = httpclient::HeaderMap{{"Content-Type", "application/json"}};
        rc.Body = bytes;
        return BodyIs(client->Do(httpclient::Context::Background(), &rc), true, want);
      };
    };
  }
  const bool post = c.post;
  const bool buffered = c.body == Body::kBuffered;
  return [client, body, want, post, buffered](const std::string& url) -> Worker {
    return [client, body, want, post, buffered, url] {
      const httpclient::Context ctx = httpclient::Context::Background();
      return BodyIs(post ? client->Post(ctx, url, body.get()) : client->Get(ctx, url), buffered,
                    want);
    };
  };
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::vector<int> ParseThreads(const char* arg) {
  std::vector<int> out;
  for (const char* p = arg; *p != '\0';) {
    out.push_back(std::max(1, static_cast<int>(std::strtol(p, nullptr, 10))));
    const char* comma = std::strchr(p, ',');
    if (comma == nullptr) break;
    p = comma + 1;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds =
      std::max(1, argc > 1 ? static_cast<int>(std::strtol(argv[1], nullptr, 10)) : 5);
  const std::string filter = argc > 2 ? argv[2] : "";
  const std::vector<int> thread_counts =
      argc > 3 ? ParseThreads(argv[3]) : std::vector<int>{1, 4, 16, 64};
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // Neither side may reach for the machine's proxy or CA settings.
  httpclient::ScopedEnv env({});

  std::printf("%-15s %4s %10s %10s %6s %9s %9s %6s %8s %8s %7s %7s %6s\n", "case", "thr",
              "curl req/s", "lib req/s", "ratio", "curl cpu", "lib cpu", "ratio", "curl flt",
              "lib flt", "curl al", "lib al", "conns");
  for (const Case& c : kCases) {
    if (!filter.empty() && std::string(c.name).find(filter) == std::string::npos) continue;
    for (int threads : thread_counts) {
      const int per_thread = std::max(2, c.requests / threads);
      std::vector<double> plain_rps, lib_rps, ratios, plain_cpu, lib_cpu, cpu_ratios;
      std::vector<double> plain_faults, lib_faults, plain_allocs, lib_allocs;
      int conns = 0, failures = 0;
      for (int round = 0; round < rounds; ++round) {
        // The two sides take turns going first, so drift in the machine's
        // load (it is shared) does not favour either.
        Run p, l;
        if (round % 2 == 0) {
          p = Measure(c, threads, per_thread, PlainWorkers(c));
          l = Measure(c, threads, per_thread, LibraryWorkers(c));  // a fresh client per round
        } else {
          l = Measure(c, threads, per_thread, LibraryWorkers(c));
          p = Measure(c, threads, per_thread, PlainWorkers(c));
        }
        plain_rps.push_back(p.rps);
        lib_rps.push_back(l.rps);
        ratios.push_back(l.rps / p.rps);
        plain_cpu.push_back(p.cpu_us);
        lib_cpu.push_back(l.cpu_us);
        cpu_ratios.push_back(l.cpu_us / p.cpu_us);
        plain_faults.push_back(p.faults);
        lib_faults.push_back(l.faults);
        plain_allocs.push_back(p.allocations);
        lib_allocs.push_back(l.allocations);
        conns = std::max(conns, l.connections);
        failures += p.failures + l.failures;
      }
      std::printf("%-15s %4d %10.0f %10.0f %6.2f %9.1f %9.1f %6.2f %8.1f %8.1f %7.1f %7.1f %6d\n",
                  c.name, threads, Median(plain_rps), Median(lib_rps), Median(ratios),
                  Median(plain_cpu), Median(lib_cpu), Median(cpu_ratios), Median(plain_faults),
                  Median(lib_faults), Median(plain_allocs), Median(lib_allocs), conns);
      if (failures != 0) std::printf("  %d failed requests\n", failures);
      (void)std::fflush(stdout);
    }
  }
  curl_global_cleanup();
  return 0;
}
