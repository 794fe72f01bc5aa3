// ReadEach on streams that are not network bodies: a BytesReader hands over
// its rest in one piece, any other stream is read in pieces of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "httpclient/io.h"

namespace {

using namespace httpclient;

// Reads `data`, at most `piece` bytes a read, then fails with `fail` if set.
class Slow : public Reader {
 public:
  Slow(std::string data, size_t piece, std::string fail)
      : data_(std::move(data)), piece_(piece), fail_(std::move(fail)) {}
  size_t Read(char* buf, size_t len, Error* err) override {
    *err = Error();
    const size_t n = std::min({len, piece_, data_.size() - pos_});
    if (n == 0 && !fail_.empty()) *err = Error::New(fail_);
    data_.copy(buf, n, pos_);
    pos_ += n;
    return n;
  }

 private:
  std::string data_;
  size_t piece_;
  std::string fail_;
  size_t pos_ = 0;
};

// Bytes in memory that a reader of its own hands over two at a time.
class Pairs : public BytesReader {
 public:
  using BytesReader::BytesReader;
  size_t Read(char* buf, size_t len, Error* err) override {
    return BytesReader::Read(buf, std::min<size_t>(len, 2), err);
  }
};

TEST(ReadEach, HandsOverEveryPieceUntilTheEndAnErrorOrAStop) {
  const std::string big(40000, 'b');
  struct Row {
    const char* name;
    std::shared_ptr<Reader> reader;
    size_t stop_after;  // bytes after which the function returns false
    std::vector<size_t> pieces;
    std::string want_err;
    std::string rest;  // what a Read gets afterwards
  };
  const Row rows[] = {
      {"bytes, one piece", std::make_shared<BytesReader>("hello"), SIZE_MAX, {5}, "", ""},
      {"bytes, empty: no piece", std::make_shared<BytesReader>(""), SIZE_MAX, {}, "", ""},
      {"bytes read their own way", std::make_shared<Pairs>("hello"), SIZE_MAX, {2, 2, 1}, "", ""},
      {"a stream, in its own pieces",
       std::make_shared<Slow>("abcdefg", 3, ""),
       SIZE_MAX,
       {3, 3, 1},
       "",
       ""},
      {"a stream, 16 KiB at most",
       std::make_shared<Slow>(big, SIZE_MAX, ""),
       SIZE_MAX,
       {16384, 16384, 7232},
       "",
       ""},
      {"a stream that fails",
       std::make_shared<Slow>("abcd", 3, "broke"),
       SIZE_MAX,
       {3, 1},
       "broke",
       ""},
      {"a stream stopped midway", std::make_shared<Slow>("abcdefg", 3, ""), 3, {3}, "", "def"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<size_t> pieces;
    size_t taken = 0;
    const Error err = ReadEach(*row.reader, [&](std::string_view piece) {
      pieces.push_back(piece.size());
      taken += piece.size();
      return taken < row.stop_after;
    });
    EXPECT_EQ(pieces, row.pieces);
    EXPECT_EQ(err.Text(), row.want_err);
    char buf[16];
    Error read_err;
    EXPECT_EQ(std::string(buf, row.reader->Read(buf, sizeof buf, &read_err)), row.rest);
  }
}

}  // namespace
