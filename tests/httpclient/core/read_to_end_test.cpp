// The one read-to-the-end loop: where it stops, what it keeps, and that it
// reads into the string itself.
#include "core/read_to_end.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace httpclient;
using httpclient::internal::ReadToEnd;

// Hands out its pieces one read at a time (a piece longer than the room is
// cut), then ends, or fails with `fail` if set.
class Pieces : public Reader {
 public:
  Pieces(std::vector<std::string> pieces, std::string fail = "")
      : pieces_(std::move(pieces)), fail_(std::move(fail)) {}
  size_t Read(char* buf, size_t len, Error* err) override {
    ++reads;
    largest_room = std::max(largest_room, len);
    *err = Error();
    if (next_ == pieces_.size()) {
      if (!fail_.empty()) *err = Error::New(fail_);
      return 0;
    }
    std::string& piece = pieces_[next_];
    const size_t n = std::min(len, piece.size());
    piece.copy(buf, n);
    piece.erase(0, n);
    if (piece.empty()) ++next_;
    return n;
  }
  int reads = 0;
  size_t largest_room = 0;

 private:
  std::vector<std::string> pieces_;
  std::string fail_;
  size_t next_ = 0;
};

TEST(ReadToEnd, StopsAtTheEndAnErrorOrTheMaximum) {
  struct Row {
    std::string held;
    std::vector<std::string> pieces;
    std::string fail;
    size_t first_read, max_size;
    std::string want, want_err;
  };
  const Row rows[] = {
      {"", {}, "", 16, 100, "", ""},
      {"", {"abc", "defgh"}, "", 2, 100, "abcdefgh", ""},
      {"held:", {"abc"}, "", 1, 100, "held:abc", ""},
      {"", {"abc"}, "broken", 16, 100, "abc", "broken"},
      {"", {"abcdefgh"}, "", 3, 5, "abcde", ""},   // no read past the maximum
      {"abc", {"def"}, "", 16, 3, "abc", ""},      // already full: nothing read
      {"", {"ab", "cd"}, "", 0, 100, "abcd", ""},  // no room asked: one byte first
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.want);
    Pieces in(r.pieces, r.fail);
    std::string out = r.held;
    const Error err = ReadToEnd(in, &out, r.first_read, r.max_size);
    EXPECT_EQ(out, r.want);
    EXPECT_EQ(err ? err.Text() : "", r.want_err);
    EXPECT_LE(in.largest_room, r.max_size);
  }
}

TEST(ReadToEnd, GrowsByDoublingAndKeepsLittleSpareRoom) {
  Pieces in({std::string(100000, 'x')});
  std::string out;
  ASSERT_FALSE(ReadToEnd(in, &out, 1000, out.max_size()));
  EXPECT_EQ(out.size(), 100000u);
  // 1000, 2000, 4000, ... 128000 bytes of room: eight reads and the one that
  // finds the end, rather than one a kilobyte.
  EXPECT_EQ(in.reads, 9);
  EXPECT_LE(out.capacity(), 2 * out.size() + 16384);

  Pieces small({"tiny"});
  std::string few;
  ASSERT_FALSE(ReadToEnd(small, &few, 1 << 20, few.max_size()));
  EXPECT_EQ(few, "tiny");
  EXPECT_LE(few.capacity(), 2 * few.size() + 16384);
}

TEST(ReadToEnd, AnEndedContextStopsItBeforeTheNextRead) {
  const Context ctx = Context::Background().WithCancel();
  ctx.Cancel();
  Pieces in({"abc"});
  std::string out;
  const Error err = ReadToEnd(in, &out, 16, 100, &ctx);
  EXPECT_TRUE(err.Is(ErrCanceled()));
  EXPECT_EQ(in.reads, 0);
  EXPECT_EQ(out, "");
}

}  // namespace
