// UTF-8 decoding and encoding, and the white-space list.
#include "bytes/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using namespace httpclient::internal;

TEST(Utf8, DecodeRune) {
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
TEST(Utf8, SpacesWithAndWithoutLineFeed) {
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

}  // namespace
