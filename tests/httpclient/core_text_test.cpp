// The core layer's text pieces that both the library and the tool use:
// decoding of UTF-8, the white-space list and the quoting of error texts.
#include <gtest/gtest.h>

#include <string>

#include "core/quote.h"
#include "core/utf8.h"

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
  for (const auto& [in, want] : rows) EXPECT_EQ(Quote(in), want) << in;
  std::string out;
  AppendQuotedAscii(&out, '\'', '\'', ControlNames::kC);
  AppendQuotedAscii(&out, '"', '\'', ControlNames::kC);
  AppendQuotedAscii(&out, '\v', '\'', ControlNames::kC);
  EXPECT_EQ(out, "\\'\"\\v");
}

}  // namespace
