// Status 0 means the result reached standard output whole. Whatever the
// standard streams are (full, closed, a pipe nobody reads, a pipe that is
// full for a while), the run either delivers or fails with status 74, and no
// connection of the tool ever takes a standard stream's number.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "e2e/fixture.h"

namespace e2e {
namespace {

using testsupport::StdStream;

const std::string kBody = R"({"apiKey":"m0-key","host":"https://mem0.example"})";
const std::string kDocument =
    "{\n  \"host\": \"https://mem0.example\",\n  \"api_key\": \"m0-key\"\n}\n";
const std::string kLogidLine = std::string("[logid] POST ") + kProvisionPath + " -> trace-1\n";
const std::string kRequestLine =
    std::string("POST ") + kProvisionPath + "?dbBranch=main HTTP/1.1\r\n";

std::string Undelivered(const std::string& cause) {
  return R"({"code":74,"message":"写入凭证失败: )" + cause +
         R"(","user_facing":true,"retry":false})" + "\n";
}

// Answers each provisioning request and keeps every byte the tool sends on the
// connection after its request: a standard stream that a socket had taken
// would show there.
class WitnessServer {
 public:
  WitnessServer()
      : server_([this](testsupport::RawConnection& c) {
          std::string request = c.ReadRequest();
          if (request.empty()) return;
          c.Write("HTTP/1.1 200 OK\r\nX-Qz-Logid: trace-1\r\nContent-Length: " +
                  std::to_string(kBody.size()) + "\r\n\r\n" + kBody);
          std::string after = c.ReadUntilClosed();
          std::lock_guard lock(mu_);
          requests_.push_back(std::move(request));
          after_ += after;
          cv_.notify_all();
        }) {}

  std::string BaseURL() const { return server_.URL() + "/zanth_innerapi"; }

  // The requests of the connections that have ended, once `n` of them have.
  std::vector<std::string> Requests(size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return requests_.size() >= n; });
    return requests_;
  }
  std::string After() {
    std::lock_guard lock(mu_);
    return after_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> requests_;
  std::string after_;
  testsupport::RawServer server_;  // last: stopped before the members it uses
};

enum class Streams {
  kStdoutDevFull,
  kStdoutClosed,
  kStdoutReaderGone,
  kStdoutFullNonBlockingPipe,
  kStdoutFileOverSizeLimit,
  kStderrClosed,
  kAllClosed,
};

struct Outcome {
  testsupport::ProcessResult run;
  std::string delivered;  // what a reader of a pipe the test made got
};

// Fills a non-blocking pipe until it takes no byte more.
size_t Fill(int fd) {
  const std::string page(4096, 'f');
  size_t filled = 0;
  for (size_t chunk : {page.size(), size_t{1}}) {
    for (;;) {
      const ssize_t n = write(fd, page.data(), chunk);
      if (n <= 0) break;
      filled += static_cast<size_t>(n);
    }
  }
  return filled;
}

Outcome RunWithStreams(Streams streams, const std::string& base,
                       const std::vector<std::string>& args) {
  testsupport::ProcessOptions o;
  o.env = testsupport::BaseEnv();
  for (const auto& [k, v] : ToolEnv(base)) o.env[k] = v;
  Outcome outcome;
  int pipe_fds[2] = {-1, -1};
  int parent_fd = -1;
  std::thread reader;
  switch (streams) {
    case Streams::kStdoutDevFull:
      parent_fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
      o.std_out = StdStream::Descriptor(parent_fd);
      break;
    case Streams::kStdoutClosed:
      o.std_out = StdStream::Closed();
      break;
    case Streams::kStdoutReaderGone:
      EXPECT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
      close(pipe_fds[0]);
      parent_fd = pipe_fds[1];
      o.std_out = StdStream::Descriptor(parent_fd);
      break;
    case Streams::kStdoutFullNonBlockingPipe: {
      EXPECT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
      parent_fd = pipe_fds[1];
      fcntl(parent_fd, F_SETFL, O_NONBLOCK);
      const size_t filler = Fill(parent_fd);
      o.std_out = StdStream::Descriptor(parent_fd);
      // The reader comes back only once the tool has met the full pipe.
      reader = std::thread([&outcome, filler, fd = pipe_fds[0]] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::string all;
        char buf[65536];
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
          all.append(buf, static_cast<size_t>(n));
        close(fd);
        outcome.delivered = all.substr(std::min(filler, all.size()));
      });
      break;
    }
    case Streams::kStdoutFileOverSizeLimit: {
      // The document is longer than the limit: the first write stops short,
      // the next one meets the limit.
      char path[] = "/tmp/zorvanta-fsize-XXXXXX";
      parent_fd = mkstemp(path);
      unlink(path);
      o.std_out = StdStream::Descriptor(parent_fd);
      o.limits.file_size = 20;
      break;
    }
    case Streams::kStderrClosed:
      o.std_err = StdStream::Closed();
      break;
    case Streams::kAllClosed:
      o.std_in = o.std_out = o.std_err = StdStream::Closed();
      break;
  }
  std::vector<std::string> argv = args;
  outcome.run = testsupport::RunProcess(ZORVANTA_CLI_PATH, argv, o);
  if (parent_fd >= 0) close(parent_fd);
  if (reader.joinable()) reader.join();
  return outcome;
}

const std::vector<std::string> kGetCredentials = {"mem0-setup", "get-credentials"};

TEST(Output, DeliveredWholeOrTheRunFails) {
  struct Row {
    const char* name;
    Streams streams;
    int want_status;
    std::optional<std::string> want_err;  // none: stderr is not captured
    std::optional<std::string> want_out;  // through the captured stdout or the test's pipe
  };
  const Row rows[] = {
      {"stdout is /dev/full", Streams::kStdoutDevFull, 74,
       kLogidLine + Undelivered("No space left on device"), std::nullopt},
      {"stdout closed at start", Streams::kStdoutClosed, 74,
       kLogidLine + Undelivered("Bad file descriptor"), std::nullopt},
      {"stdout a pipe whose reader has exited", Streams::kStdoutReaderGone, 74,
       kLogidLine + Undelivered("Broken pipe"), std::nullopt},
      {"stdout a full non-blocking pipe, drained later", Streams::kStdoutFullNonBlockingPipe, 0,
       kLogidLine, kDocument},
      {"stdout a file that reaches the file-size limit", Streams::kStdoutFileOverSizeLimit, 74,
       kLogidLine + Undelivered("File too large"), std::nullopt},
      {"stderr closed at start", Streams::kStderrClosed, 0, std::nullopt, kDocument},
      {"stdin, stdout and stderr closed at start", Streams::kAllClosed, 74, std::nullopt,
       std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WitnessServer server;
    const Outcome o = RunWithStreams(row.streams, server.BaseURL(), kGetCredentials);
    EXPECT_EQ(o.run.exit_code, row.want_status) << o.run.err;
    if (row.want_err) {
      EXPECT_EQ(o.run.err, *row.want_err);
    }
    if (row.want_out) {
      EXPECT_EQ(row.streams == Streams::kStdoutFullNonBlockingPipe ? o.delivered : o.run.out,
                *row.want_out);
    }
    // One well-formed request, and not a byte after it: neither the result,
    // nor the trace line, nor the record went into the connection.
    const auto requests = server.Requests(1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].rfind(kRequestLine, 0), 0u) << requests[0];
    EXPECT_NE(requests[0].find("\r\nAuthorization: Bearer "), std::string::npos);
    EXPECT_EQ(server.After(), "");
  }
}

TEST(Output, HelpScreenThatCannotBeWrittenFails) {
  const Outcome full = RunWithStreams(Streams::kStdoutDevFull, "http://127.0.0.1:9", {"--help"});
  EXPECT_EQ(full.run.exit_code, 74);
  EXPECT_EQ(full.run.err, Undelivered("No space left on device"));
  const Outcome closed =
      RunWithStreams(Streams::kStdoutClosed, "http://127.0.0.1:9", {"mem0-setup"});
  EXPECT_EQ(closed.run.exit_code, 74);
  EXPECT_EQ(closed.run.err, Undelivered("Bad file descriptor"));
}

}  // namespace
}  // namespace e2e
