#include "server.h"

#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>
#include <vector>

#include "auth.h"
#include "connection.h"
#include "connection_threads.h"
#include "faults.h"
#include "guarded_server.h"
#include "query.h"
#include "random.h"
#include "request_head.h"
#include "request_log.h"
#include "store.h"

namespace devserver {
namespace {

constexpr char kSuccessStatus[] = "0";
constexpr char kQuotaStatus[] = "k_qm_2000006";
constexpr char kQuotaMessage[] = "开发服务器的 mem0 项目名额已用完";
constexpr char kJson[] = "application/json; charset=utf-8";
constexpr char kFaultHeader[] = "X-Devserver-Fault";
constexpr size_t kMaxCanaryEnvLength = 128;
// The tool sends no body; this only bounds what a stray client can make us read.
constexpr size_t kMaxPayload = size_t{64} * 1024;
// At most this many connections are served at once, each on its own thread;
// the HTTP library's select()-based waits also need descriptors below 1024.
constexpr size_t kMaxConnections = 256;
// The request line and headers of one request: the tool's come to about 1 KiB.
constexpr HeadLimits kHeadLimits{size_t{32} * 1024, 64};
constexpr std::chrono::seconds kHeadDeadline{5};

std::string Dump(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Escapes `s` for use as a literal inside a std::regex.
std::string RegexEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (std::string_view(".^$|()[]{}*+?\\").find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

void SendEnvelope(httplib::Response& res, int http_status, const std::string& status_code,
                  const std::string& error_msg) {
  res.status = http_status;
  CurrentNote().business_status = status_code;
  res.set_content(Dump({{"status_code", status_code}, {"error_msg", error_msg}}), kJson);
}

// The service's request handling, bound to one store and one set of options.
// The provisioning call has no body. These routes take the body themselves
// because the HTTP library, given a request with neither Content-Length nor
// Transfer-Encoding, would wait for the client to close instead of taking the
// body as empty (a request without either has none). A body that is declared
// is read and dropped, so the connection stays usable.
bool DiscardBody(const httplib::Request& req, httplib::Response& res,
                 const httplib::ContentReader& body) {
  if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")) return true;
  if (body([](const char*, size_t) { return true; })) return true;
  CurrentNote().outcome = "unreadable body";
  SendEnvelope(res, res.status >= 400 ? res.status : 400, "k_bad_request", "unreadable body");
  return false;
}

class Service {
 public:
  Service(const ServeOptions& options, Store& store) : options_(options), store_(store) {}

  void Register(httplib::Server& svr) {
    const std::string tail =
        RegexEscape(options_.prefix) + "/v1/app/([^/]+)/vantrell/memory/provision";
    svr.Post(tail, [this](const httplib::Request& req, httplib::Response& res,
                          const httplib::ContentReader& body) {
      if (!DiscardBody(req, res, body)) return;
      std::optional<std::string> plan;
      if (options_.test_faults && req.has_header(kFaultHeader)) {
        plan = req.get_header_value(kFaultHeader);
      }
      Handle(req, res, req.matches[1].str(), plan);
    });
    if (options_.test_faults) {
      svr.Post("/_fault/([^/]+)" + tail, [this](const httplib::Request& req, httplib::Response& res,
                                                const httplib::ContentReader& body) {
        if (!DiscardBody(req, res, body)) return;
        Handle(req, res, req.matches[2].str(), req.matches[1].str());
      });
    }
    // Registered last, so they see only what no route above took: a request
    // with a body to an unknown path gets its 404 without waiting on the body.
    const auto not_found = [](const httplib::Request& req, httplib::Response& res,
                              const httplib::ContentReader& body) {
      if (!DiscardBody(req, res, body)) return;
      CurrentNote().outcome = "no such endpoint";
      SendEnvelope(res, 404, "k_not_found", "no such endpoint");
    };
    svr.Post(".*", not_found);
    svr.Put(".*", not_found);
    svr.Patch(".*", not_found);
  }

  // Wakes every request that waits out a test delay, so stopping is prompt.
  void Stop() {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    stop_cv_.notify_all();
  }

 private:
  void Handle(const httplib::Request& req, httplib::Response& res, const std::string& app_id,
              const std::optional<std::string>& fault_plan) {
    RequestNote& note = CurrentNote();
    note.canary_env = req.get_header_value("x-qz-env");
    if (fault_plan) {
      const std::optional<FaultPlan> fault = ParseFaultPlan(*fault_plan);
      if (!fault) {
        note.outcome = "bad fault plan";
        SendEnvelope(res, 400, "k_bad_request", "bad fault plan");
        return;
      }
      if (fault->delay.count() > 0) Sleep(fault->delay);
      if (fault->ReplacesAnswer()) {
        SendFault(res, *fault);
        return;
      }
    }
    Provision(req, res, app_id);
  }

  void Provision(const httplib::Request& req, httplib::Response& res, const std::string& app_id) {
    RequestNote& note = CurrentNote();
    const AuthResult auth = Authenticate(store_, req.get_header_value("Authorization"),
                                         req.get_header_value("x-api-key"), app_id,
                                         static_cast<int64_t>(std::time(nullptr)), policy_);
    if (auth.status != 0) {
      note.outcome = auth.reason;
      // The same answer for every failure of a kind: which check failed is a
      // hint for forging, so it goes only to the server's own log.
      if (auth.status == 401) {
        SendEnvelope(res, 401, "k_unauthorized", "authentication failed");
      } else if (auth.status == 403) {
        SendEnvelope(res, 403, "k_forbidden", "token is not valid for this app");
      } else {
        SendEnvelope(res, 500, "k_internal", "internal error");
      }
      return;
    }
    // Counted in the raw target: the library's parameter map has already
    // merged "dbBranch=main&dbBranch=main" into one.
    const std::vector<std::string> branches = QueryValues(req.target, "dbBranch");
    if (branches.size() != 1 || branches.front() != "main") {
      note.outcome = "dbBranch is not main";
      SendEnvelope(res, 400, "k_bad_request", "dbBranch must be main");
      return;
    }
    if (req.get_header_value("X-Trevix-BizSource") != "quilox") {
      note.outcome = "unknown business source";
      SendEnvelope(res, 400, "k_bad_request", "unknown X-Trevix-BizSource");
      return;
    }
    if (note.canary_env.size() > kMaxCanaryEnvLength) {
      note.outcome = "canary env too long";
      SendEnvelope(res, 400, "k_bad_request", "x-qz-env too long");
      return;
    }

    ProvisionRequest pr;
    pr.tenant_id = auth.app.tenant_id;
    pr.app_id = app_id;
    pr.canary_env = note.canary_env;
    pr.host = options_.mem0_host;
    pr.quota = options_.quota;
    const ProvisionResult r = store_.Provision(pr);
    switch (r.outcome) {
      case ProvisionOutcome::kCreated:
      case ProvisionOutcome::kExisting: {
        note.outcome = r.outcome == ProvisionOutcome::kCreated ? "created" : "existing";
        note.business_status = kSuccessStatus;
        const nlohmann::ordered_json body = {{"status_code", kSuccessStatus},
                                             {"error_msg", ""},
                                             {"data",
                                              {{"projectID", r.project.project_id},
                                               {"apiKey", r.project.api_key},
                                               {"host", r.project.host}}}};
        res.status = 200;
        res.set_content(Dump(body), kJson);
        return;
      }
      case ProvisionOutcome::kQuotaExhausted:
        note.outcome = "quota exhausted";
        SendEnvelope(res, 200, kQuotaStatus, kQuotaMessage);
        return;
      case ProvisionOutcome::kError:
        note.outcome = r.error;
        SendEnvelope(res, 500, "k_internal", "internal error");
        return;
    }
  }

  void SendFault(httplib::Response& res, const FaultPlan& fault) {
    RequestNote& note = CurrentNote();
    note.outcome = "test fault";
    res.status = fault.status.value_or(200);
    std::string body;
    std::string type = kJson;
    if (fault.not_json) {
      body = "<html><body>injected fault: not JSON</body></html>\n";
      type = "text/html";
    } else {
      body = Dump({{"status_code", "k_test_fault"}, {"error_msg", "injected fault"}});
      note.business_status = "k_test_fault";
    }
    if (!fault.truncate) {
      res.set_content(body, type);
      return;
    }
    // Promise more than is sent: half the body goes out, then the provider
    // reports failure and the server drops the connection.
    note.outcome = "test fault: truncated";
    const size_t declared = body.size() + 64;
    res.set_content_provider(declared, type,
                             [body](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset == 0) sink.write(body.data(), body.size() / 2);
                               return false;
                             });
  }

  void Sleep(std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> lock(mu_);
    stop_cv_.wait_for(lock, d, [this] { return stopping_; });
  }

  const ServeOptions& options_;
  Store& store_;
  const TokenPolicy policy_;
  std::mutex mu_;  // guards stopping_
  std::condition_variable stop_cv_;
  bool stopping_ = false;
};

// Gives `note` its start time and fresh trace IDs, once.
void StartNote(RequestNote& note) {
  if (!note.logid.empty()) return;
  note.start = std::chrono::steady_clock::now();
  note.logid = RandomHex(16);
  note.request_id = NewUuid();
}

void SetTraceHeaders(httplib::Response& res, RequestNote& note) {
  StartNote(note);
  if (!res.has_header("X-Qz-Logid")) res.set_header("X-Qz-Logid", note.logid);
  if (!res.has_header("X-Request-Id")) res.set_header("X-Request-Id", note.request_id);
}

// The answer to a request whose head broke a limit (431) or did not arrive
// in time (408), written before the library has seen the request, so it is
// put together (and logged) here rather than by the handlers.
std::string HeadRefusal(int status) {
  RequestNote note;
  StartNote(note);
  const bool too_large = status == 431;
  note.business_status = "k_http_" + std::to_string(status);
  note.outcome = too_large ? "request head too large" : "request head not complete in time";
  const std::string body =
      Dump({{"status_code", note.business_status},
            {"error_msg", too_large ? "request header fields too large" : "request timeout"}});
  std::string answer = "HTTP/1.1 " + std::to_string(status) +
                       (too_large ? " Request Header Fields Too Large" : " Request Timeout") +
                       "\r\nContent-Type: " + kJson +
                       "\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\nConnection: close\r\nX-Qz-Logid: " + note.logid +
                       "\r\nX-Request-Id: " + note.request_id + "\r\n\r\n" + body;
  LogRequest("-", "-", status, note);
  return answer;
}

std::string HostForUrl(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

}  // namespace

int RunServe(const ServeOptions& options) {
  std::string error;
  std::unique_ptr<Store> store = Store::Open(options.store, OpenMode::kCreateIfMissing, &error);
  if (!store) {
    (void)std::fprintf(stderr, "innerapi-devserver: %s\n", error.c_str());
    return 1;
  }

  const bool tls = !options.tls_cert.empty();
  std::unique_ptr<TlsContext> tls_context;
  if (tls) {
    tls_context = TlsContext::Load(options.tls_cert, options.tls_key, &error);
    if (!tls_context) {
      (void)std::fprintf(stderr, "innerapi-devserver: %s\n", error.c_str());
      return 1;
    }
  }
  GuardOptions guard;
  guard.limits = kHeadLimits;
  guard.head_deadline = kHeadDeadline;
  guard.refusal = HeadRefusal;
  auto svr = std::make_unique<GuardedServer>(tls ? tls_context->get() : nullptr, guard);

  Service service(options, *store);
  svr->new_task_queue = [] { return new ConnectionThreads(kMaxConnections); };
  svr->set_payload_max_length(kMaxPayload);
  // The library's default also sets SO_REUSEPORT, which would let a second
  // server on a taken port start and silently share it. SO_REUSEADDR alone
  // still allows a quick restart on the same port.
  svr->set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // Answers go out as two writes (head, body); without TCP_NODELAY the second
  // waits for the client's delayed ACK, some 40 ms on every TLS request.
  svr->set_tcp_nodelay(true);
  svr->set_pre_routing_handler([](const httplib::Request&, httplib::Response& res) {
    RequestNote& note = CurrentNote();
    note = RequestNote{};
    SetTraceHeaders(res, note);
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Also reached by answers the router never saw (a request that does not
  // parse), which must carry the trace headers too.
  svr->set_post_routing_handler(
      [](const httplib::Request&, httplib::Response& res) { SetTraceHeaders(res, CurrentNote()); });
  svr->set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        RequestNote& note = CurrentNote();
        if (!note.outcome.empty()) return httplib::Server::HandlerResponse::Unhandled;
        note.outcome = "no such endpoint or bad request";
        if (res.status == 404) {
          SendEnvelope(res, 404, "k_not_found", "no such endpoint");
        } else {
          SendEnvelope(res, res.status, "k_http_" + std::to_string(res.status), "request refused");
        }
        return httplib::Server::HandlerResponse::Handled;
      }));
  svr->set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, const std::exception_ptr&) {
        CurrentNote().outcome = "exception";
        SendEnvelope(res, 500, "k_internal", "internal error");
      });
  svr->set_logger([](const httplib::Request& req, const httplib::Response& res) {
    RequestNote& note = CurrentNote();
    LogRequest(req.method, req.path, res.status, note);
    note = RequestNote{};
  });
  service.Register(*svr);

  // SIGINT and SIGTERM are taken by a thread of our own through sigwait, so
  // stopping runs as ordinary code rather than in a signal handler. They are
  // blocked before the server starts its worker threads, which inherit the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  (void)signal(SIGPIPE, SIG_IGN);

  int port = options.port;
  if (port == 0) {
    port = svr->bind_to_any_port(options.listen);
  } else if (!svr->bind_to_port(options.listen, port)) {
    port = -1;
  }
  if (port <= 0) {
    (void)std::fprintf(stderr, "innerapi-devserver: cannot listen on %s port %d\n",
                       options.listen.c_str(), options.port);
    return 1;
  }
  (void)svr->SetListenBacklog(static_cast<int>(kMaxConnections));
  std::printf("listening on %s://%s:%d\n", tls ? "https" : "http",
              HostForUrl(options.listen).c_str(), port);
  (void)std::fflush(stdout);

  std::atomic<bool> done{false};
  std::thread stopper([&] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    if (done) return;
    service.Stop();
    svr->stop();
  });
  const bool ok = svr->listen_after_bind();
  done = true;
  // SIGTERM is blocked in every thread and only ever taken by that sigwait,
  // so this wakes the stopper rather than terminating anything.
  // NOLINTNEXTLINE(bugprone-bad-signal-to-kill-thread,cert-pos44-c)
  pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  return ok ? 0 : 1;
}

}  // namespace devserver
