// Status 0 means the result reached standard output whole. Whatever the
// standard streams are (full, closed, a pipe nobody reads, a pipe that is
// full for a while, a file whose close fails), the run either delivers or
// fails with status 74, the error record reaches standard error whole, and no
// connection of the tool ever takes a standard stream's number.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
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

Outcome RunWithStreams(Streams streams, const std::string& base,
                       const std::vector<std::string>& args) {
  testsupport::ProcessOptions o = ToolProcessOptions(base);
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
      const size_t filler = FillPipe(parent_fd);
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

// A failure that only closing standard output shows (a file system that writes
// back late reports it there) fails the run like a failed write, although the
// document itself went out.
TEST(Output, FailureAtCloseFails) {
  struct Row {
    const char* name;
    int close_errno;
    std::vector<std::string> args;
    std::string cause;
  };
  const Row rows[] = {
      {"deferred write error", EIO, kGetCredentials, "Input/output error"},
      {"disk full at write-back", ENOSPC, kGetCredentials, "No space left on device"},
      {"a help screen", EIO, {"--help"}, "Input/output error"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WitnessServer server;
    testsupport::ProcessOptions o = ToolProcessOptions(server.BaseURL());
    std::vector<std::string> args = {std::to_string(row.close_errno), ZORVANTA_CLI_PATH};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const auto r = testsupport::RunProcess(STDOUT_CLOSE_FAILS_PATH, args, o);
    EXPECT_EQ(r.exit_code, 74) << r.err;
    const bool help = row.args == std::vector<std::string>{"--help"};
    EXPECT_EQ(r.err, (help ? "" : kLogidLine) + Undelivered(row.cause));
    if (!help) {
      EXPECT_EQ(r.out, kDocument);
    }
  }
}

// Standard error that takes the record only in parts: a non-blocking pipe that
// is full when the record comes, or a blocking one whose writer is stopped
// and continued (SIGSTOP, SIGCONT) in the middle of a record larger than it.
enum class Stderr { kFullNonBlockingPipe, kStoppedAndContinued };

struct RecordOutcome {
  int exit_code = -1;
  std::string delivered;  // what the pipe's reader got after any filler
};

RecordOutcome RunWithStderr(Stderr kind, const std::string& base) {
  testsupport::ProcessOptions o = ToolProcessOptions(base);
  int fds[2];
  EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
  size_t filler = 0;
  if (kind == Stderr::kFullNonBlockingPipe) {
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    filler = FillPipe(fds[1]);
  }
  o.std_err = StdStream::Descriptor(fds[1]);
  std::atomic<int> pid{0};
  o.on_started = [&pid](int p) { pid = p; };
  RecordOutcome outcome;
  std::thread reader([&, fd = fds[0]] {
    std::string all;
    char buf[65536];
    if (kind == Stderr::kFullNonBlockingPipe) {
      // Back only once the tool has met the full pipe.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    } else {
      // The first bytes show the tool inside its write of the record, which
      // cannot end before this reader takes the rest.
      const ssize_t n = read(fd, buf, 4096);
      if (n > 0 && pid > 0) {
        all.append(buf, static_cast<size_t>(n));
        kill(pid, SIGSTOP);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        kill(pid, SIGCONT);
      }
    }
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) all.append(buf, static_cast<size_t>(n));
    close(fd);
    outcome.delivered = all.substr(std::min(filler, all.size()));
  });
  outcome.exit_code = testsupport::RunProcess(ZORVANTA_CLI_PATH, kGetCredentials, o).exit_code;
  close(fds[1]);
  reader.join();
  return outcome;
}

TEST(Output, RecordArrivesWhole) {
  struct Row {
    const char* name;
    Stderr kind;
    size_t page_size;
  };
  const Row rows[] = {
      {"a 1 MiB record to a full non-blocking pipe, drained later", Stderr::kFullNonBlockingPipe,
       size_t{1} << 20},
      {"a 6 MiB record, its writer stopped and continued", Stderr::kStoppedAndContinued,
       size_t{6} << 20},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string page;
    while (page.size() < row.page_size) page += "error page ";
    ScriptedServer server;
    server.Answer(404, page);
    const RecordOutcome o = RunWithStderr(row.kind, server.BaseURL());
    EXPECT_EQ(o.exit_code, 4);
    const std::string want = R"j({"code":4,"message":"未预期的响应 (HTTP 404)","detail":")j" +
                             page +
                             R"(","user_facing":false,"retry":true,"max_retry":1})"
                             "\n";
    EXPECT_EQ(o.delivered.size(), want.size());
    EXPECT_TRUE(o.delivered == want);
  }
}

}  // namespace
}  // namespace e2e
