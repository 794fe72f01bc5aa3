// The core layer's text pieces that both the library and the tool use:
// decoding of UTF-8, the white-space list, the quoting of error texts and
// the writing of a whole buffer to a descriptor.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "core/quote.h"
#include "core/utf8.h"
#include "core/write_all.h"

namespace {

using namespace httpclient;
using namespace httpclient::internal;

TEST(CoreText, DecodeRune) {
  struct Row {
    std::string in;
    char32_t rune;
    size_t width;
  };
  const Row rows[] = {
      {"", kRuneError, 0},
      {"a", 'a', 1},
      {"\xc3\xa9x", 0xE9, 2},
      {"\xe4\xb8\xad", 0x4E2D, 3},
      {"\xf0\x9f\x98\x80", 0x1F600, 4},
      {"\xef\xbf\xbd", 0xFFFD, 3},          // a real U+FFFD is three bytes wide
      {"\xe4\xb8", kRuneError, 1},          // cut short
      {"\xc0\xaf", kRuneError, 1},          // overlong
      {"\xed\xa0\x80", kRuneError, 1},      // a surrogate
      {"\xf4\x90\x80\x80", kRuneError, 1},  // above U+10FFFF
  };
  for (const Row& r : rows) {
    const DecodedRune d = DecodeRune(r.in);
    EXPECT_EQ(d.rune, r.rune) << r.in;
    EXPECT_EQ(d.width, r.width) << r.in;
  }
  std::string out;
  AppendRune(&out, 0x1F600);
  AppendRune(&out, 0xD800);  // no scalar
  EXPECT_EQ(out, "\xf0\x9f\x98\x80\xef\xbf\xbd");
}

// Only the line feed depends on the caller's choice.
TEST(CoreText, SpacesWithAndWithoutLineFeed) {
  for (const char32_t r :
       {U'\t', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00a0', U'\u1680', U'\u2000', U'\u200a',
        U'\u2028', U'\u2029', U'\u202f', U'\u205f', U'\u3000'}) {
    EXPECT_TRUE(IsSpace(r, LineFeed::kIsSpace)) << static_cast<uint32_t>(r);
    EXPECT_TRUE(IsSpace(r, LineFeed::kIsNotSpace)) << static_cast<uint32_t>(r);
  }
  for (const char32_t r : {U'a', U'\0', U'\u200b', U'\ufeff', U'\u180e', kRuneError}) {
    EXPECT_FALSE(IsSpace(r, LineFeed::kIsSpace)) << static_cast<uint32_t>(r);
  }
  EXPECT_TRUE(IsSpace('\n', LineFeed::kIsSpace));
  EXPECT_FALSE(IsSpace('\n', LineFeed::kIsNotSpace));
}

// The library's quoting names only \n \r \t and passes bytes from 0x80 up as
// they are; the command line's quoting (tested with it) names all of C's.
TEST(CoreText, QuoteNamesLineAndTabOnly) {
  const std::pair<std::string, std::string> rows[] = {
      {"", "\"\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\r\t", "\"\\n\\r\\t\""},
      {"\a\b\f\v", "\"\\x07\\x08\\x0c\\x0b\""},
      {std::string("\x00\x1f\x7f", 3), "\"\\x00\\x1f\\x7f\""},
      {"\xff\xc2\x85 中", "\"\xff\xc2\x85 中\""},
  };
  for (const auto& [in, want] : rows) EXPECT_EQ(QuoteAsciiControls(in), want) << in;
  std::string out;
  AppendQuotedAscii(&out, '\'', '\'', ControlNames::kC);
  AppendQuotedAscii(&out, '"', '\'', ControlNames::kC);
  AppendQuotedAscii(&out, '\v', '\'', ControlNames::kC);
  EXPECT_EQ(out, "\\'\"\\v");
}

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

TEST(CoreText, WriteAllGivesUpOnAFullDescriptorWhenAsked) {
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
TEST(CoreText, WriteAllWaitsForRoomWhenAsked) {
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

TEST(CoreText, WriteAllReturnsTheErrorOfTheFailedWrite) {
  EXPECT_EQ(WriteAll(-1, "x", WhenFull::kWait), EBADF);
  EXPECT_EQ(WriteAll(-1, "", WhenFull::kWait), 0);  // nothing to write
}

}  // namespace
