// Quoting, case folding, padding and edit distance of the command-line layer.
#include "cli/quote.h"

#include <gtest/gtest.h>

#include <string>

#include "cli/suggest.h"
#include "cli/text.h"

namespace {

using namespace zorvanta::cli;

// Compares the quoting and text helpers with fixed expected results, one call per check. The tests
// share no state, so their order does not matter. The quoting cases move from plain text to
// control bytes, broken UTF-8 and unprintable characters, where the exact form of the escape
// matters; the text cases fix what counts as a byte and what as a character.
TEST(QuoteTest, DoubleQuoted) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "\"\""},
      {"abc", "\"abc\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"it's", "\"it's\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {std::string("\x00\x1f\x7f", 3), "\"\\x00\\x1f\\x7f\""},
      {"\xff\xfe", "\"\\xff\\xfe\""},
      {"\xe4\xb8", "\"\\xe4\\xb8\""},           // a cut-off sequence
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},  // an encoded surrogate
      {"\xc0\xaf", "\"\\xc0\\xaf\""},           // an overlong form
      {"中文 é", "\"中文 é\""},
      {"\u00a0\u00ad\u2028\ufeff", "\"\\u00a0\\u00ad\\u2028\\ufeff\""},
      {"\u0085", "\"\\u0085\""},
      {"\U000e0001", "\"\\U000e0001\""},  // a format character outside the BMP
      {"\U0001f600", "\"\U0001f600\""},   // symbols are printable
      {"\ufffd", "\"\ufffd\""},           // a real U+FFFD stays
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(QuoteUtf8(in), want) << in;
}

TEST(QuoteTest, SingleByteAsCharacter) {
  EXPECT_EQ(QuoteChar('x'), "'x'");
  EXPECT_EQ(QuoteChar('\''), "'\\''");
  EXPECT_EQ(QuoteChar('"'), "'\"'");
  EXPECT_EQ(QuoteChar('\\'), "'\\\\'");
  EXPECT_EQ(QuoteChar('\n'), "'\\n'");
  EXPECT_EQ(QuoteChar(0x01), "'\\x01'");
  EXPECT_EQ(QuoteChar(0x7f), "'\\x7f'");
  EXPECT_EQ(QuoteChar(0x85), "'\\u0085'");
  EXPECT_EQ(QuoteChar(0xa0), "'\\u00a0'");
  EXPECT_EQ(QuoteChar(0xe4), "'\u00e4'");  // the byte read as U+00E4
}

TEST(QuoteTest, BackquotedWhenPossible) {
  EXPECT_EQ(QuoteOrBackquote("get-credentials"), "`get-credentials`");
  EXPECT_EQ(QuoteOrBackquote(""), "``");
  // A tab may stay raw between backquotes; the newline and DEL below force double quotes with
  // escapes.
  EXPECT_EQ(QuoteOrBackquote("a\tb"), "`a\tb`");
  EXPECT_EQ(QuoteOrBackquote("中文"), "`中文`");
  EXPECT_EQ(QuoteOrBackquote("a`b"), "\"a`b\"");
  EXPECT_EQ(QuoteOrBackquote("a\nb"), "\"a\\nb\"");
  EXPECT_EQ(QuoteOrBackquote("\x7f"), "\"\\x7f\"");
  EXPECT_EQ(QuoteOrBackquote("\xff"), "\"\\xff\"");
  EXPECT_EQ(QuoteOrBackquote("\ufeffx"), "\"\\ufeffx\"");
}

TEST(TextTest, EditDistanceCountsBytes) {
  EXPECT_EQ(EditDistance("", ""), 0u);
  EXPECT_EQ(EditDistance("mem0", "mem0-setup"), 6u);
  EXPECT_EQ(EditDistance("mem0-setu", "mem0-setup"), 1u);
  EXPECT_EQ(EditDistance("mem0-sxtup", "mem0-setup"), 1u);
  // Two replacements, k to s and e to i, and one added g.
  EXPECT_EQ(EditDistance("kitten", "sitting"), 3u);
  EXPECT_EQ(EditDistance("é", "e"), 2u);  // two bytes against one
}

TEST(TextTest, ToLower) {
  EXPECT_EQ(ToLower("Mem0-Setup"), "mem0-setup");
  EXPECT_EQ(ToLower("ÄB"), "äb");
  // Outside ASCII, an invalid byte becomes U+FFFD.
  EXPECT_EQ(ToLower("É\xff"), "é\ufffd");
  EXPECT_EQ(ToLower("A\xff"), "a\ufffd");
  EXPECT_EQ(ToLower("A\x01"), "a\x01");
}

TEST(TextTest, TrimAndPad) {
  EXPECT_EQ(TrimRightSpace("a b \n\t\u3000"), "a b");
  EXPECT_EQ(TrimRightSpace("  "), "");
  // The byte 0xff is not a space, so trimming stops there and leaves it as it was.
  EXPECT_EQ(TrimRightSpace("a\xff "), "a\xff");
  EXPECT_EQ(PadRight("ab", 4), "ab  ");
  // Two characters get two spaces; counted as six bytes the text would already be wider than 4.
  EXPECT_EQ(PadRight("中文", 4), "中文  ");  // characters, not bytes
  EXPECT_EQ(PadRight("abcde", 4), "abcde");
}

}  // namespace
