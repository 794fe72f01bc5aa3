#include "transport/curl_errors.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/ascii.h"
#include "httpclient/context.h"
#include "message/failure.h"
#include "transport/curl_handles.h"

namespace httpclient {
namespace {

// strerror's text as a cause reads: "connection refused".
std::string ErrnoText(int err) {
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = AsciiToLower(text[0]);
  return text;
}

std::string OsErrorText(CURL* easy) {
  long err = 0;
  if (easy == nullptr || curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &err) != CURLE_OK || err == 0) {
    return "";
  }
  return ErrnoText(static_cast<int>(err));
}

// libcurl looks names up on a thread of its own. When it cannot start one (a
// process or thread limit, a container's limit on tasks) it reports the name
// as one that does not resolve, with this message as the only sign.
bool ResolverThreadFailed(const char* errbuf) {
  return errbuf != nullptr && std::strstr(errbuf, "thread failed to start") != nullptr;
}

// Why a thread cannot be started, learnt by starting one: libcurl keeps no
// errno of its failed attempt.
std::string ThreadStartFailure() {
  pthread_t thread;
  const int err = pthread_create(
      &thread, nullptr, [](void*) -> void* { return nullptr; }, nullptr);
  if (err == 0) {
    pthread_join(thread, nullptr);
    return "cannot start a thread";
  }
  return "cannot start a thread: " + ErrnoText(err);
}

// The host (with `with_port`, host:port) of the address libcurl was working
// on when it failed.
std::string EffectiveHost(CURL* easy, bool with_port = false) {
  char* url = nullptr;
  if (easy == nullptr || curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK ||
      url == nullptr) {
    return "";
  }
  std::string host;
  CurlUrlPtr u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url, 0) != CURLUE_OK) return host;
  if (const CurlStringPtr h = CurlUrlPart(u.get(), CURLUPART_HOST)) {
    // libcurl writes an IPv6 literal with its brackets already.
    host = h.get()[0] != '[' && std::strchr(h.get(), ':') != nullptr
               ? "[" + std::string(h.get()) + "]"
               : std::string(h.get());
    if (with_port) {
      if (const CurlStringPtr port = CurlUrlPart(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT)) {
        host += ":" + std::string(port.get());
      }
    }
  }
  return host;
}

// The handshake and certificate failures other than a failed verification.
bool IsTlsFailure(CURLcode code) {
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return true;
    default:
      return false;
  }
}

long OsErrno(CURL* easy) {
  long err = 0;
  if (easy == nullptr || curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &err) != CURLE_OK) return 0;
  return err;
}

// Failures that running out of descriptors shows up as: the socket, the
// wake-up pipe, the CA file or directory could not be opened.
bool MayBeDescriptorShortage(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_FAILED_INIT:
    case CURLE_OUT_OF_MEMORY:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_PEER_FAILED_VERIFICATION:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool OutOfDescriptors() {
  // Two, because by the time a failure is reported libcurl has closed the
  // connection's socket again: a run that could not open the CA file next to
  // that socket finds exactly one descriptor free.
  int fds[2] = {-1, -1};
  bool short_of_them = false;
  for (int& fd : fds) {
    fd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
      short_of_them = errno == EMFILE || errno == ENFILE;
      break;
    }
  }
  for (int fd : fds) {
    if (fd >= 0) close(fd);
  }
  return short_of_them;
}

namespace {

// Whether a TLS failure of a transfer through a proxy was the proxy's own
// handshake: no tunnel had been opened yet (an https:// origin's handshake
// comes after the proxy's "200" to CONNECT, and a plain http:// origin has
// none).
bool ProxyHandshakeFailed(CURL* easy, CURLcode code, const std::string& proxy) {
  if (proxy.empty() || easy == nullptr ||
      !(code == CURLE_PEER_FAILED_VERIFICATION || IsTlsFailure(code))) {
    return false;
  }
  long connect_code = 0;
  return curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connect_code) == CURLE_OK &&
         connect_code == 0;
}

}  // namespace

std::string CurlCause(CURL* easy, CURLcode code, const char* errbuf, const std::string& proxy) {
  std::string detail =
      (errbuf != nullptr && *errbuf != '\0') ? std::string(errbuf) : curl_easy_strerror(code);
  if (ProxyHandshakeFailed(easy, code, proxy)) {
    return "proxyconnect tcp " + proxy + ": " + CurlCause(easy, code, errbuf, std::string());
  }
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return "dial tcp: lookup " + EffectiveHost(easy) + ": " +
             (ResolverThreadFailed(errbuf) ? ThreadStartFailure() : "no such host");
    case CURLE_COULDNT_RESOLVE_PROXY:
      if (ResolverThreadFailed(errbuf)) {
        return "proxyconnect tcp: dial tcp: lookup " + proxy.substr(0, proxy.rfind(':')) + ": " +
               ThreadStartFailure();
      }
      return "proxyconnect tcp: " + detail;
    case CURLE_COULDNT_CONNECT: {
      // Through a proxy, a connection that fails is the one to the proxy: a
      // proxy that cannot reach the host answers with a status instead.
      const std::string prefix = proxy.empty() ? "" : "proxyconnect tcp: ";
      const std::string addr = proxy.empty() ? EffectiveHost(easy, true) : proxy;
      std::string os = OsErrorText(easy);
      if (!os.empty()) return prefix + "dial tcp " + addr + ": connect: " + os;
      return prefix + "dial tcp: " + detail;
    }
    case CURLE_OPERATION_TIMEDOUT:
      return "context deadline exceeded";
    case CURLE_GOT_NOTHING:
      return "EOF";
    case CURLE_PEER_FAILED_VERIFICATION:
      return "tls: failed to verify certificate: " + detail;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR: {
      std::string os = OsErrorText(easy);
      return os.empty() ? detail : (code == CURLE_SEND_ERROR ? "write: " : "read: ") + os;
    }
    default:
      return IsTlsFailure(code) ? "tls: " + detail : detail;
  }
}

namespace {

FailureKind KindOfCode(CURLcode code) {
  switch (code) {
    case CURLE_URL_MALFORMAT:
      return FailureKind::kRequest;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return FailureKind::kNameResolution;
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return FailureKind::kConnection;
    case CURLE_PEER_FAILED_VERIFICATION:
      return FailureKind::kTLS;
    case CURLE_OPERATION_TIMEDOUT:
      return FailureKind::kTimeout;
    case CURLE_UNSUPPORTED_PROTOCOL:  // the schemes are checked before libcurl: an HTTP/0.9 answer
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING:
      return FailureKind::kProtocol;
    default:
      return IsTlsFailure(code) ? FailureKind::kTLS : FailureKind::kOther;
  }
}

}  // namespace

Error CurlError(CURL* easy, CURLcode code, const char* errbuf, const std::string& proxy) {
  if (code == CURLE_OPERATION_TIMEDOUT) return ErrDeadlineExceeded();
  const long os_errno = OsErrno(easy);
  if (os_errno == EMFILE || os_errno == ENFILE ||
      (MayBeDescriptorShortage(code) && OutOfDescriptors())) {
    return NewTransportFailure(FailureKind::kOther, kTooManyOpenFiles);
  }
  // No thread for the lookup is a shortage of this process, not a name the
  // resolver does not know.
  const FailureKind kind = ResolverThreadFailed(errbuf) ? FailureKind::kOther : KindOfCode(code);
  return NewTransportFailure(kind, CurlCause(easy, code, errbuf, proxy));
}

}  // namespace httpclient
