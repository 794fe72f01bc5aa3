/*
 * Spawns a child with exactly the streams, environment and limits asked for, and turns its end
 * into a ProcessResult. Limits and user switching come from wrapper programs placed in front of
 * the command line. The calling thread then serves the pipes until both outputs are closed, waits
 * for the exit and reaps the child; one deadline spans both phases. RunCli is a thin layer that
 * adds the minimal environment and the path of the built tool.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace testsupport {
namespace {

// Both ends are close-on-exec, so the child keeps only the copies that dup2 makes on 0, 1 and 2.
// The destructor closes whatever is still open, also when RunProcess throws.
struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() {
    if (pipe2(fd, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  }
  ~Pipe() {
    for (int f : fd) {
      if (f >= 0) close(f);
    }
  }
  // The -1 keeps the destructor from closing the number twice, and tells the loop in RunProcess
  // that this stream is finished.
  void CloseEnd(int i) {
    if (fd[i] >= 0) close(fd[i]);
    fd[i] = -1;
  }
};

// Connects the child's descriptor `target` as `stream` says; `pipe_end` is
// the child's end of the pipe used for StdStream::Kind::kPipe.
void AddStream(posix_spawn_file_actions_t* actions, const StdStream& stream, int pipe_end,
               int target) {
  switch (stream.kind) {
    case StdStream::Kind::kPipe:
      posix_spawn_file_actions_adddup2(actions, pipe_end, target);
      break;
    case StdStream::Kind::kClosed:
      posix_spawn_file_actions_addclose(actions, target);
      break;
    case StdStream::Kind::kDescriptor:
      posix_spawn_file_actions_adddup2(actions, stream.fd, target);
      break;
  }
}

}  // namespace

ProcessResult RunProcess(const std::string& path, const std::vector<std::string>& args,
                         const ProcessOptions& options) {
  Pipe in, out, err;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File actions run in the order they were added, so the streams are connected before everything
  // from 3 up, the pipe ends included, is closed.
  AddStream(&actions, options.std_in, in.fd[0], 0);
  AddStream(&actions, options.std_out, out.fd[1], 1);
  AddStream(&actions, options.std_err, err.fd[1], 2);
  // The child gets its three streams and nothing else: a descriptor the test
  // process holds without close-on-exec (a server's connection that another
  // thread is about to close) would otherwise change how many the child has,
  // and with it every test that limits them.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  std::vector<std::string> argv_s;
  const ResourceLimits& l = options.limits;
  // Each wrapper replaces itself with what follows its "--". With open_files = 16 the command
  // becomes /usr/bin/prlimit --nofile=16 -- path args.
  if (l.address_space || l.file_size || l.open_files || l.processes) {
    argv_s.emplace_back("/usr/bin/prlimit");
    if (l.address_space) argv_s.push_back("--as=" + std::to_string(*l.address_space));
    if (l.file_size) argv_s.push_back("--fsize=" + std::to_string(*l.file_size));
    if (l.open_files) argv_s.push_back("--nofile=" + std::to_string(*l.open_files));
    if (l.processes) argv_s.push_back("--nproc=" + std::to_string(*l.processes));
    argv_s.emplace_back("--");
  }
  if (options.user) {
    // After prlimit: setpriv still runs as root, whom the limits spare.
    const std::string id = std::to_string(*options.user);
    argv_s.insert(argv_s.end(),
                  {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"});
  }
  argv_s.push_back(path);
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  // argv and envp hold pointers into the strings of argv_s and env_s, so those vectors must not
  // change from here until the spawn.
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s;
  for (const auto& [k, v] : options.env) env_s.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  // argv_s[0] is the first wrapper, or `path` when there is none. With a wrapper, a program that
  // cannot be run shows in the exit status and not as an exception here.
  int rc = posix_spawn(&pid, argv_s[0].c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot run " + path);
  if (options.on_started) options.on_started(pid);
  // A pipe reports end of file only once every write end is closed, so the parent must drop its
  // copies of the child's ends or the loop below would not see the outputs finish.
  in.CloseEnd(0);
  out.CloseEnd(1);
  err.CloseEnd(1);
  // Streams that are not pipes have nothing to feed or drain.
  if (options.std_out.kind != StdStream::Kind::kPipe) out.CloseEnd(0);
  if (options.std_err.kind != StdStream::Kind::kPipe) err.CloseEnd(0);

  // Feed stdin and drain both outputs together, so a chatty child never blocks.
  ProcessResult result;
  size_t written = 0;
  // With nothing to feed, closing the write end at once gives a child that reads stdin an
  // immediate end of file.
  if (options.stdin_data.empty() || options.std_in.kind != StdStream::Kind::kPipe) {
    in.CloseEnd(1);
  }
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  bool killed = false;
  while (out.fd[0] >= 0 || err.fd[0] >= 0) {
    std::vector<pollfd> fds;
    if (out.fd[0] >= 0) fds.push_back({out.fd[0], POLLIN, 0});
    if (err.fd[0] >= 0) fds.push_back({err.fd[0], POLLIN, 0});
    if (in.fd[1] >= 0) fds.push_back({in.fd[1], POLLOUT, 0});
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    // On a timeout all revents stay 0, and the next round finds the deadline passed.
    int n = poll(fds.data(), fds.size(), static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    for (const auto& p : fds) {
      if (p.revents == 0) continue;
      if (p.fd == in.fd[1]) {
        ssize_t w =
            write(p.fd, options.stdin_data.data() + written, options.stdin_data.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if (w < 0 || written == options.stdin_data.size()) in.CloseEnd(1);
        continue;
      }
      char buf[65536];
      ssize_t r = read(p.fd, buf, sizeof buf);
      if (r > 0) {
        (p.fd == out.fd[0] ? result.out : result.err).append(buf, static_cast<size_t>(r));
      } else if (r == 0 || errno != EINTR) {
        (p.fd == out.fd[0] ? out : err).CloseEnd(0);
      }
    }
  }
  // Without captured streams, the child's end shows only in its exit.
  const auto running = [pid] {
    siginfo_t info{};
    // WNOWAIT leaves the exited child unreaped, so wait4 below can still collect its status and
    // usage. si_pid stays 0 while the child runs.
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
  };
  while (!killed && running()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    // poll without descriptors is just a 10 ms sleep between checks.
    poll(nullptr, 0, 10);
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  result.max_rss_kib = usage.ru_maxrss;
  // A child killed at the deadline reports -1, while one that died of SIGKILL from elsewhere
  // reports 128 + 9 = 137.
  if (killed) {
    result.exit_code = -1;
  } else if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.exit_code = 128 + WTERMSIG(status);
  }
  return result;
}

std::map<std::string, std::string> BaseEnv() { return {{"PATH", "/usr/bin:/bin"}}; }

ProcessResult RunCli(const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env) {
  ProcessOptions options;
  options.env = BaseEnv();
  // Entries of `env` win over the base, so a test can replace PATH too.
  for (const auto& [k, v] : env) options.env[k] = v;
  return RunProcess(ZORVANTA_CLI_PATH, args, options);
}

}  // namespace testsupport
