// Writing a whole buffer to a descriptor: partial writes, a full
// non-blocking pipe, deadlines and errors.
#include "bytes/write_all.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

namespace {

using namespace httpclient::internal;

// A pipe whose write end is non-blocking; its reader blocks.
struct Pipe {
  int read_fd = -1;
  int write_fd = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    read_fd = fds[0];
    write_fd = fds[1];
    EXPECT_EQ(fcntl(write_fd, F_SETFL, O_NONBLOCK), 0);
  }
  ~Pipe() {
    close(read_fd);
    if (write_fd >= 0) close(write_fd);
  }
};

TEST(WriteAll, GivesUpOnAFullDescriptorWhenAsked) {
  Pipe p;
  const std::string chunk(4096, 'x');
  while (write(p.write_fd, chunk.data(), chunk.size()) > 0) {
  }
  EXPECT_EQ(WriteAll(p.write_fd, "line\n", WhenFull::kGiveUp), EAGAIN);
  // Waiting ends at the deadline, also one already past.
  const auto now = std::chrono::steady_clock::now();
  EXPECT_EQ(WriteAll(p.write_fd, "line\n", WhenFull::kWait, now + std::chrono::milliseconds(20)),
            ETIMEDOUT);
  EXPECT_EQ(WriteAll(p.write_fd, "line\n", WhenFull::kWait, now), ETIMEDOUT);
}

// Four megabytes do not fit into a pipe: the writer meets it full and waits
// for the reader.
TEST(WriteAll, WaitsForRoomWhenAsked) {
  Pipe p;
  std::string text(size_t{4} << 20, 'x');
  text.back() = '\n';
  std::string got;
  std::thread reader([&] {
    char buf[65536];
    for (ssize_t n; (n = read(p.read_fd, buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
  });
  EXPECT_EQ(WriteAll(p.write_fd, text, WhenFull::kWait), 0);
  close(p.write_fd);
  p.write_fd = -1;
  reader.join();
  EXPECT_TRUE(got == text) << got.size();
}

TEST(WriteAll, ReturnsTheErrorOfTheFailedWrite) {
  EXPECT_EQ(WriteAll(-1, "x", WhenFull::kWait), EBADF);
  EXPECT_EQ(WriteAll(-1, "", WhenFull::kWait), 0);  // nothing to write
}

}  // namespace
