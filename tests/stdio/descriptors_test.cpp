// Descriptors 0 to 2 that are closed at start are taken before anything else
// can open a file or socket under their numbers.
#include "internal/stdio/descriptors.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

namespace zorvanta::stdio {
namespace {

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// In a child of its own, since it closes the test's standard streams: the
// child exits 0 only when every closed one was taken and the next descriptor
// opened lands above them.
TEST(ReserveStandardDescriptorsDeathTest, TakesEveryClosedOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<std::vector<int>> closed_sets = {{0}, {1}, {2}, {0, 2}, {1, 2}, {0, 1, 2}};
  for (const std::vector<int>& closed : closed_sets) {
    EXPECT_EXIT(
        {
          for (int fd : closed) close(fd);
          ReserveStandardDescriptors();
          const int next = open("/dev/null", O_RDONLY);
          _exit(IsOpen(0) && IsOpen(1) && IsOpen(2) && next > 2 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "")
        << "closed: " << closed.size() << " starting with " << closed[0];
  }
}

}  // namespace
}  // namespace zorvanta::stdio
