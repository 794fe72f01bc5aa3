// Uses the installed library the way another program would: JSON, and
// telling failures apart by kind and by the identity of the context's
// errors, with nothing but the installed headers.
#include <arpa/inet.h>
#include <httpclient/buffering.h>
#include <httpclient/client.h>
#include <httpclient/http_error.h>
#include <httpclient/json/writer.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

namespace {

// A listening socket on 127.0.0.1; its port through *port.
int Listen(int* port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::cerr << "consumer: cannot listen\n";
    std::exit(1);
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

// Serves `reply` to every connection until the program ends: after the
// request's head when `read_first`, else at once (also to a TLS handshake).
std::string Serve(const std::string& reply, bool read_first) {
  int port = 0;
  const int fd = Listen(&port);
  std::thread([fd, reply, read_first] {
    for (;;) {
      const int c = accept(fd, nullptr, nullptr);
      if (c < 0) continue;
      std::string head;
      char buf[1024];
      while (read_first && head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      (void)!write(c, reply.data(), reply.size());
      close(c);
    }
  }).detach();
  return "127.0.0.1:" + std::to_string(port);
}

}  // namespace

int main() {
  auto doc = httpclient::json::Marshal(httpclient::json::Value::FromMap({{"k", "v"}}));
  if (doc.err || doc.value != R"({"k":"v"})") return 1;

  using httpclient::FailureKind;
  int refused_port = 0;
  close(Listen(&refused_port));
  int silent_port = 0;
  const int silent = Listen(&silent_port);  // accepts nothing, answers nothing
  const std::string loop =
      Serve("HTTP/1.1 302 Found\r\nLocation: /again\r\nContent-Length: 0\r\n\r\n", true);
  const std::string not_http = Serve("HELLO\r\n\r\n", true);
  const std::string plain = Serve("HTTP/1.1 200 OK\r\n\r\n", false);
  const std::string long_body = Serve(
      "HTTP/1.1 200 OK\r\nContent-Length: 17\r\n\r\n"
      "0123456789abcdefg",
      true);
  const httpclient::Context canceled = httpclient::Context::Background().WithCancel();
  canceled.Cancel();
  const httpclient::Context background = httpclient::Context::Background();

  struct Case {
    std::string url;
    const httpclient::Context& ctx;
    FailureKind kind;
  };
  const Case cases[] = {
      {"http://no-such-host.invalid/", background, FailureKind::kNameResolution},
      {"http://127.0.0.1:" + std::to_string(refused_port) + "/", background,
       FailureKind::kConnection},
      {"https://" + plain + "/", background, FailureKind::kTLS},
      {"http://127.0.0.1:" + std::to_string(silent_port) + "/", background, FailureKind::kTimeout},
      {"http://" + plain + "/", canceled, FailureKind::kCanceled},
      {"http://" + loop + "/", background, FailureKind::kRedirectLimit},
      {"http://" + not_http + "/", background, FailureKind::kProtocol},
      // Failures that are no transport failure: a body over the buffering
      // ceiling, an address that does not parse.
      {"http://" + long_body + "/", background, FailureKind::kTooLarge},
      {"http://" + plain + "/%zz", background, FailureKind::kRequest},
  };
  auto client = httpclient::NewHttpClient("", std::chrono::milliseconds(500));
  client->Interceptors.Response.Use(httpclient::NewBufferingInterceptor(16));
  bool ok = true;
  for (const Case& c : cases) {
    auto [resp, err] = client->Get(c.ctx, c.url);
    const auto* http = err.As<httpclient::HttpError>();
    const bool transport = c.kind != FailureKind::kTooLarge && c.kind != FailureKind::kRequest;
    const bool want_deadline = c.kind == FailureKind::kTimeout;
    const bool want_canceled = c.kind == FailureKind::kCanceled;
    if (httpclient::KindOf(err) != c.kind ||
        (transport && (resp || http == nullptr || http->Kind != c.kind)) ||
        err.Is(httpclient::ErrDeadlineExceeded()) != want_deadline ||
        err.Is(httpclient::ErrCanceled()) != want_canceled) {
      std::cerr << "consumer: unexpected result for " << c.url << ": " << err.Text() << "\n";
      ok = false;
    }
  }
  close(silent);
  if (!ok) return 1;
  std::cout << "consumer: ok\n";
  return 0;
}
