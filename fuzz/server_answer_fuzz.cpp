// What a hostile server can send, from the socket to the printed result.
//
// The input is a server's answers. The target serves them on a loopback
// socket of its own and runs the real command (`mem0-setup get-credentials`
// through cmd::Execute) against it. So libcurl parses the status line,
// headers, 1xx blocks and chunked framing itself, the transport follows
// redirects, and the bytes reach the transport's header and body callbacks,
// the gzip decoder, the API client's buffering with its ceiling and trace
// lines, and the command's classification, all as in a real run. Feeding the
// callbacks directly would skip libcurl's parsing and the redirect loop,
// which are as much part of this border as our own code.
//
// Input: one option byte (bit 0: --debug; bit 1: stdout is /dev/full), then
// the answers, separated by "\0next\0": the n-th connection gets the n-th
// answer, every later one the last. Within an answer, "\0gzip\0" sends the
// bytes up to the next marker as one gzip member; "\0bomb\0" does so too and
// adds a member of 9 MiB of spaces, past the client's 8 MiB buffering
// ceiling; after "\0repeat\0" the rest of the answer is sent over and over,
// up to kRepeatLimit. The server then closes its side, so no answer leaves
// the client waiting for its 30-second limit. Both proxies point at the
// server, and connect() reaches nothing else: an address in an answer never
// leads to the network or to another program on this machine.
//
// Checks besides the sanitizers: a run ends either with status 0 and the
// four-line result document as the only output, or in a record of the exit
// table through the exit handler, with nothing on stdout; stderr holds only
// the debug dump and at most one [logid], [request-id] and [debug response]
// line each, every one a single line of valid UTF-8 without control bytes;
// an error page shown as the record's detail holds at most MaxBodySize
// characters; the bearer token and the access key reach only the address
// they were meant for, whatever the redirects; the secret shows nowhere and
// is never sent. Memory stays within the fuzzer's -rss_limit_mb only if the
// 8 MiB buffering ceiling holds.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bytes/utf8.h"
#include "cmd/root.h"
#include "httpclient/env.h"
#include "internal/config/exit.h"

namespace {

using namespace std::literals;

constexpr auto kNext = "\0next\0"sv;
constexpr auto kGzip = "\0gzip\0"sv;
constexpr auto kBomb = "\0bomb\0"sv;
constexpr auto kRepeat = "\0repeat\0"sv;
constexpr size_t kCeiling = 8 << 20;  // the API client's default MaxBodySize
constexpr std::string_view kSecret = "fuzz-secret-never-shown-4c1d9e";

uint16_t g_port = 0;  // the server's; set before the first request
int g_report = -1;    // the real stderr, for this target's own complaints
int g_stdout = -1;    // what the tool writes to fd 1 and fd 2 lands here
int g_stderr = -1;
int g_full = -1;  // /dev/full

struct Answer {
  std::string once;     // sent first
  std::string endless;  // then sent over and over, if not empty
  size_t endless_size;  // the most the client can make of `endless`
};
using Answers = std::shared_ptr<const std::vector<Answer>>;

// A repeated part is sent until the client may have made this much of it.
// A long body costs the instrumented build about a microsecond per byte
// (an error page is copied, escaped and checked several times), so this
// keeps every input fast; bodies past the ceiling come from bombs instead.
constexpr size_t kRepeatLimit = 64 << 10;

std::string Gzip(std::string_view data) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The second member of every bomb: 9 MiB of spaces, 40 KiB on the wire.
constexpr size_t kBombSize = kCeiling + (1 << 20);
const std::string& BombMember() {
  static const std::string member = Gzip(std::string(kBombSize, ' '));
  return member;
}

// An answer's bytes; a part to repeat becomes one 16 KiB (or longer) chunk.
Answer ParseAnswer(std::string_view text) {
  Answer a{};
  bool repeat = false;
  std::string_view encoding;  // the marker before the part: gzip, bomb or none
  for (;;) {
    size_t end = std::string_view::npos;
    std::string_view marker;
    for (std::string_view m : {kGzip, kBomb, kRepeat}) {
      if (const size_t at = text.find(m); at < end) {
        end = at;
        marker = m;
      }
    }
    const std::string_view part = text.substr(0, end);
    std::string bytes = encoding.empty() ? std::string(part) : Gzip(part);
    size_t size = part.size();  // as the client sees it, decoded or not
    if (encoding == kBomb) {
      bytes += BombMember();
      size += kBombSize;
    }
    size = std::max(size, bytes.size());
    (repeat ? a.endless : a.once) += bytes;
    if (repeat) a.endless_size += size;
    if (end == std::string_view::npos) break;
    encoding = marker == kRepeat ? std::string_view() : marker;
    repeat = repeat || marker == kRepeat;
    text.remove_prefix(end + marker.size());
  }
  if (!a.endless.empty()) {
    const size_t times = (16384 + a.endless.size() - 1) / a.endless.size();
    std::string chunk;
    for (size_t i = 0; i < times; ++i) chunk += a.endless;
    a.endless = std::move(chunk);
    a.endless_size *= times;
  }
  return a;
}

// Answers the connections of one input at a time on 127.0.0.1. One thread
// serves them all with non-blocking sockets, so a client that stops reading
// one connection is still answered on the next. A connection is answered at
// once and its request read alongside: waiting for a request head first
// would hang a client that speaks TLS to it. Sockets are closed only by End,
// once the client is gone, so an unread request never resets a connection.
// The listening socket and the thread live as long as the process.
class Server {
 public:
  Server() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    auto* sa = reinterpret_cast<sockaddr*>(&addr);
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (listen_ < 0 || wake_ < 0 || bind(listen_, sa, len) != 0 || listen(listen_, 64) != 0 ||
        getsockname(listen_, sa, &len) != 0) {
      perror("server_answer_fuzz: listening socket");
      abort();
    }
    port_ = ntohs(addr.sin_port);
    std::thread([this] { Loop(); }).detach();
  }

  uint16_t port() const { return port_; }

  void Begin(Answers answers) {
    std::lock_guard lock(mu_);
    answers_ = std::move(answers);
    accepted_ = 0;
  }

  // Once the client is gone: closes the input's connections and returns
  // the request heads they carried, in the order they were accepted.
  std::vector<std::string> End() {
    std::unique_lock lock(mu_);
    answers_.reset();
    ending_ = true;
    const uint64_t one = 1;
    if (write(wake_, &one, sizeof one) != sizeof one) abort();
    ended_.wait(lock, [this] { return !ending_; });
    return std::move(requests_);
  }

 private:
  struct Conn {
    Conn(int fd_in, Answers answers_in, size_t index_in)
        : fd(fd_in), answers(std::move(answers_in)), index(index_in) {}
    int fd;
    Answers answers;           // null: closed without a byte
    size_t index;              // which connection of the input
    std::string request;       // its head, as far as it came
    bool reading = true;       // until the head is complete or the peer closes
    bool done = false;         // answered and shut for writing
    std::string_view pending;  // the rest of `once` or of one endless chunk
    size_t repeated = 0;       // endless_size of the chunks begun so far
  };

  void Loop() {
    std::vector<Conn> conns;
    std::vector<pollfd> fds;
    for (;;) {
      fds.assign({{listen_, POLLIN, 0}, {wake_, POLLIN, 0}});
      for (const Conn& c : conns) {
        const auto events = static_cast<short>((c.reading ? POLLIN : 0) | (c.done ? 0 : POLLOUT));
        fds.push_back({events == 0 ? -1 : c.fd, events, 0});
      }
      if (poll(fds.data(), fds.size(), -1) < 0) continue;
      for (size_t i = 0; i < conns.size(); ++i) {
        if (fds[i + 2].revents != 0) Step(conns[i]);
      }
      if ((fds[0].revents & POLLIN) != 0) {
        for (int fd;
             (fd = accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
          std::lock_guard lock(mu_);
          Conn& c = conns.emplace_back(fd, answers_, accepted_++);
          if (c.answers) {
            c.pending = Of(c).once;
          } else {
            Finish(c);
          }
        }
      }
      if ((fds[1].revents & POLLIN) != 0) {
        uint64_t n;
        [[maybe_unused]] ssize_t ignored = read(wake_, &n, sizeof n);
        std::lock_guard lock(mu_);
        if (ending_) {
          requests_.clear();
          for (Conn& c : conns) {
            requests_.push_back(std::move(c.request));
            close(c.fd);
          }
          conns.clear();
          ending_ = false;
          ended_.notify_all();
        }
      }
    }
  }

  // Moves a connection on as far as its socket allows.
  static void Step(Conn& c) {
    if (c.reading) {
      char buf[4096];
      const ssize_t n = recv(c.fd, buf, sizeof buf, 0);
      if (n > 0) c.request.append(buf, static_cast<size_t>(n));
      if ((n < 0 && errno != EAGAIN) || n == 0 || c.request.find("\r\n\r\n") != std::string::npos ||
          c.request.size() > 65536) {
        c.reading = false;
      }
    }
    if (!c.done) Write(c);
  }

  static void Write(Conn& c) {
    for (;;) {
      while (!c.pending.empty()) {
        const ssize_t n = send(c.fd, c.pending.data(), c.pending.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EAGAIN) return;
        if (n <= 0) return Finish(c);
        c.pending.remove_prefix(static_cast<size_t>(n));
      }
      const Answer& a = Of(c);
      if (a.endless.empty() || c.repeated >= kRepeatLimit) return Finish(c);
      c.pending = a.endless;
      c.repeated += a.endless_size;
    }
  }

  static const Answer& Of(const Conn& c) {
    return (*c.answers)[std::min(c.index, c.answers->size() - 1)];
  }

  static void Finish(Conn& c) {
    shutdown(c.fd, SHUT_WR);
    c.done = true;
  }

  int listen_ = -1;
  int wake_ = -1;
  uint16_t port_ = 0;
  std::mutex mu_;
  std::condition_variable ended_;
  Answers answers_;
  size_t accepted_ = 0;
  bool ending_ = false;
  std::vector<std::string> requests_;  // of the input that ended
};

Server* g_server = nullptr;

struct Exited {
  int64_t code;
  std::string line;
};

[[noreturn]] void ThrowOnExit(int64_t code, const std::string& line) { throw Exited{code, line}; }

// Empties a capture file.
void Reset(int fd) {
  if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) abort();
}

std::string Contents(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) abort();
  std::string s(static_cast<size_t>(st.st_size), '\0');
  if (pread(fd, s.data(), s.size(), 0) != static_cast<ssize_t>(s.size())) abort();
  return s;
}

// A failed check: says which, with what was written, and ends as a crash.
void Check(bool ok, const char* what, std::string_view shown = {}) {
  if (ok) return;
  const std::string text =
      "server_answer_fuzz: " + std::string(what) + "\n" + std::string(shown.substr(0, 2000)) + "\n";
  [[maybe_unused]] ssize_t ignored = write(g_report, text.data(), text.size());
  abort();
}

// Valid UTF-8 without a control byte, a C1 or bidirectional control or a line
// separator, whose every backslash begins one of the escapes the trace lines
// write (\\ \n \r \t \xHH \uHHHH): nothing that moves the cursor, reorders the
// line or reads like an escape the server made up.
bool ValidText(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const size_t n = httpclient::internal::ValidSequenceLength(s, i);
    if (n == 0 || c < 0x20 || c == 0x7f) return false;
    if (httpclient::internal::IsHiddenControl(httpclient::internal::CodePointAt(s, i, n))) {
      return false;
    }
    if (c == '\\') {
      // The escape's length, or 0 when what follows is none of ours.
      const std::string_view rest = s.substr(i + 1);
      const auto hex_digits = [&rest](size_t count) {
        return rest.size() > count && rest.substr(1, count).find_first_not_of("0123456789abcdef") ==
                                          std::string_view::npos;
      };
      size_t escape = 0;
      if (!rest.empty() && std::string_view("\\nrt").find(rest[0]) != std::string_view::npos) {
        escape = 2;
      } else if (!rest.empty() && rest[0] == 'x' && hex_digits(2)) {
        escape = 4;
      } else if (!rest.empty() && rest[0] == 'u' && hex_digits(4)) {
        escape = 6;
      }
      if (escape == 0) return false;
      i += escape;
      continue;
    }
    i += n;
  }
  return true;
}

// Whether `text` holds the secret. Both are compared under a mask: libFuzzer
// learns the operands of comparisons and would otherwise soon have the
// server echo the secret, which a real server cannot know.
bool HoldsSecret(std::string_view text) {
  constexpr char kXor = 0x5a;
  const auto masked = [](std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(c ^ kXor);
    return out;
  };
  static const std::string secret = masked(kSecret);
  return masked(text).find(secret) != std::string::npos;
}

size_t CodePoints(std::string_view utf8) {
  return static_cast<size_t>(
      std::count_if(utf8.begin(), utf8.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// The rows of the exit table this command can end in.
struct Row {
  int64_t code;
  std::string_view message;
  bool prefix;  // `message` begins the record's message
  bool user_facing;
};
constexpr Row kRows[] = {
    {2, "记忆服务鉴权失败，请联系管理员检查应用配置", false, true},
    {3, "", true, true},  // the service's own message
    {4, "请求 memory-service 失败: ", true, true},
    {4, "服务返回成功但缺少 api_key", false, false},
    {4, "未预期的响应 (HTTP ", true, false},
    {4, "记忆服务暂不可用，请稍后重试", false, true},
    {74, "写入凭证失败: ", true, true},
};

void CheckRecord(const Exited& e, bool stdout_full) {
  const std::string& line = e.line;
  Check(!line.empty() && line.find('\n') == line.size() - 1, "a record is not one line", line);
  Check(line.find_first_of("<>&") == std::string::npos, "a record holds a raw <, > or &", line);
  const auto rec = nlohmann::ordered_json::parse(line, nullptr, /*allow_exceptions=*/false);
  Check(rec.is_object(), "a record is not a JSON object", line);
  const bool is4 = e.code == 4;
  std::vector<std::string> want = {"code", "message"};
  if (rec.contains("detail")) want.emplace_back("detail");
  want.insert(want.end(), {"user_facing", "retry"});
  if (is4) want.emplace_back("max_retry");
  std::vector<std::string> keys;
  for (const auto& item : rec.items()) keys.push_back(item.key());
  Check(keys == want, "a record's keys", line);
  Check(rec["code"] == e.code && rec["message"].is_string() && rec["user_facing"].is_boolean() &&
            rec["retry"] == is4 && (!is4 || rec["max_retry"] == 1),
        "a record's code, retry or max_retry", line);
  Check(e.code != 74 || stdout_full, "status 74 with a writable stdout", line);

  const auto message = rec["message"].get<std::string>();
  const Row* row = nullptr;
  for (const Row& r : kRows) {
    const bool match = r.prefix ? message.rfind(r.message, 0) == 0 : message == r.message;
    if (r.code == e.code && match && r.user_facing == rec["user_facing"]) row = &r;
  }
  Check(row != nullptr && !message.empty(), "a record that is no row of the exit table", line);
  const bool page = row->message == kRows[4].message;
  if (page) {
    // "未预期的响应 (HTTP %d)": an HTTP status (three digits from 100) below
    // 500 other than 200, 401 and 403.
    const std::string rest = message.substr(row->message.size());
    Check(rest.size() == 4 && rest[0] >= '1' && rest.back() == ')' &&
              rest.find_first_not_of("0123456789") == 3,
          "an unexpected status in a record", line);
    const int status = std::stoi(rest);
    Check(status < 500 && status != 200 && status != 401 && status != 403,
          "a status classified as unexpected", line);
  }
  if (rec.contains("detail")) {
    Check(page && rec["detail"].is_string() && !rec["detail"].get<std::string>().empty(),
          "a detail outside an unexpected answer", line);
    Check(CodePoints(rec["detail"].get<std::string>()) <= kCeiling,
          "a detail longer than the buffering ceiling");
  }
}

void CheckResult(const std::string& out) {
  const auto doc = nlohmann::ordered_json::parse(out, nullptr, /*allow_exceptions=*/false);
  Check(
      doc.is_object() && doc.size() == 2 && doc.begin().key() == "host" && doc.contains("api_key"),
      "the result is not an object of host and api_key", out);
  Check(doc["host"].is_string() && doc["api_key"].is_string() &&
            !doc["api_key"].get<std::string>().empty(),
        "the result's members", out);
  Check(std::count(out.begin(), out.end(), '\n') == 4 && out.rfind("{\n  \"host\": \"", 0) == 0 &&
            out.find("\",\n  \"api_key\": \"") != std::string::npos && out.size() >= 4 &&
            out.compare(out.size() - 4, 4, "\"\n}\n") == 0,
        "the result's layout", out);
  Check(out.find_first_of("<>&") == std::string::npos, "the result holds a raw <, > or &", out);
}

// The bearer token and the access key go only to the host they were meant
// for (127.0.0.1 at the server's port, or a name below it), and once a
// redirect has dropped them, they stay dropped. (A user and password in a
// redirect's address become a Basic Authorization of the server's own
// making.) The secret is never sent.
void CheckRequests(const std::vector<std::string>& requests) {
  const std::string origin = "127.0.0.1:" + std::to_string(g_port);
  bool dropped = false;
  for (const std::string& request : requests) {
    Check(!HoldsSecret(request), "the secret sent to the server", request);
    std::string head = request;
    std::transform(head.begin(), head.end(), head.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const bool credentials = head.find("\r\nauthorization: bearer ") != std::string::npos ||
                             head.find("\r\nx-api-key:") != std::string::npos;
    std::string host;  // host:port, the port filled in
    if (const size_t at = head.find("\r\nhost: "); at != std::string::npos) {
      host = head.substr(at + 8, head.find('\r', at + 8) - at - 8);
    }
    const size_t bracket = host.rfind(']');  // an IPv6 literal's end
    if (host.find(':', bracket == std::string::npos ? 0 : bracket) == std::string::npos) {
      host += ":80";
    }
    const bool meant = host == origin || host.ends_with("." + origin);
    Check(!credentials || (meant && !dropped), "credentials sent where they were not meant",
          request);
    dropped = dropped || !credentials;
  }
}

void CheckStderr(std::string_view err, bool debug) {
  const std::string all(err);
  if (debug) {
    // The request as a curl command: ours, not the server's.
    Check(err.rfind("[debug curl]\ncurl -X POST '", 0) == 0, "debug mode without its dump", all);
    const size_t end = err.find("\n\n");
    Check(end != std::string_view::npos, "an unfinished debug dump", all);
    err.remove_prefix(end + 2);
  }
  // Each at most once, in this order; the last two in debug mode only.
  constexpr std::string_view kTags[] = {"[logid] ", "[request-id] ", "[debug response "};
  size_t next = 0;
  while (!err.empty()) {
    const size_t nl = err.find('\n');
    Check(nl != std::string_view::npos, "stderr ends inside a line", all);
    const std::string_view line = err.substr(0, nl);
    size_t tag = next;
    while (tag < std::size(kTags) && line.rfind(kTags[tag], 0) != 0) ++tag;
    Check(tag < std::size(kTags) && (tag == 0 || debug), "an unexpected line on stderr", all);
    Check(tag == 2 || line.find(" -> ") != std::string_view::npos, "a trace line's form", all);
    Check(ValidText(line), "a control byte or invalid UTF-8 on stderr", all);
    next = tag + 1;
    err.remove_prefix(nl + 1);
  }
}

}  // namespace

// The target reaches nobody but its own server: a redirect to another port
// of this machine, or a host name to look up, fails at once instead.
extern "C" int connect(int fd, const sockaddr* addr, socklen_t len) {
  sockaddr_in in{};
  if (addr != nullptr && addr->sa_family == AF_INET && len >= sizeof in) {
    std::memcpy(&in, addr, sizeof in);
    if (in.sin_addr.s_addr == htonl(INADDR_LOOPBACK) && ntohs(in.sin_port) == g_port) {
      return static_cast<int>(syscall(SYS_connect, fd, addr, len));
    }
  }
  errno = ECONNREFUSED;
  return -1;
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // libFuzzer and the sanitizers are to report on a copy of stderr (added
  // last, this flag wins), which leaves fds 1 and 2 to the tool's output.
  static std::vector<char*> args(*argv, *argv + *argc);
  static char close_fds[] = "-close_fd_mask=3";
  args.push_back(close_fds);
  args.push_back(nullptr);
  *argv = args.data();
  *argc = static_cast<int>(args.size()) - 1;
  g_report = dup(STDERR_FILENO);
  g_stdout = memfd_create("stdout", MFD_CLOEXEC);
  g_stderr = memfd_create("stderr", MFD_CLOEXEC);
  g_full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (g_report < 0 || g_stdout < 0 || g_stderr < 0 || g_full < 0) abort();

  // As in main: a closed pipe is a failed write, not a signal.
  (void)std::signal(SIGPIPE, SIG_IGN);
  g_server = new Server();  // lives as long as the process
  g_port = g_server->port();
  const std::string server = "http://127.0.0.1:" + std::to_string(g_port);
  static httpclient::ScopedEnv env({{"ZANTH_AUTHN_ACCESS_KEY", "1001_fuzz_app_dev"},
                                    {"ZANTH_AUTHN_ACCESS_SECRET", std::string(kSecret)},
                                    {"ZANTH_AUTHN_INNERAPI_DOMAIN", server + "/zanth_innerapi"},
                                    {"HTTP_PROXY", server},
                                    {"HTTPS_PROXY", server}});
  zorvanta::config::SetExitHandlerForTesting(ThrowOnExit);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool debug = (data[0] & 1) != 0;
  const bool stdout_full = (data[0] & 2) != 0;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  auto answers = std::make_shared<std::vector<Answer>>();
  for (;;) {
    const size_t end = rest.find(kNext);
    answers->push_back(ParseAnswer(rest.substr(0, end)));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + kNext.size());
  }

  Reset(g_stdout);
  Reset(g_stderr);
  if (dup2(stdout_full ? g_full : g_stdout, STDOUT_FILENO) < 0) abort();
  if (dup2(g_stderr, STDERR_FILENO) < 0) abort();
  g_server->Begin(std::move(answers));
  std::vector<std::string> args = {"mem0-setup", "get-credentials"};
  if (debug) args.emplace_back("--debug");
  std::ostringstream cli_out, cli_err;
  int status = -1;
  std::optional<Exited> exited;
  try {
    status = zorvanta::cmd::Execute(args, cli_out, cli_err);
  } catch (Exited& e) {
    exited = std::move(e);
  }
  const std::vector<std::string> requests = g_server->End();

  const std::string out = Contents(g_stdout);
  const std::string err = Contents(g_stderr);
  Check(cli_out.str().empty() && cli_err.str().empty(), "the command line printed something",
        cli_out.str() + cli_err.str());
  if (exited) {
    CheckRecord(*exited, stdout_full);
    Check(out.empty(), "stdout written beside a record", out);
    Check(!HoldsSecret(exited->line), "the secret in a record");
  } else {
    Check(status == 0, "a status other than 0 without a record");
    Check(!stdout_full, "status 0 although the result could not be written");
    CheckResult(out);
  }
  CheckStderr(err, debug);
  CheckRequests(requests);
  Check(!HoldsSecret(out) && !HoldsSecret(err), "the secret on stdout or stderr");
  return 0;
}
