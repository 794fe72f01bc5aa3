// Quoting of ASCII bytes inside error texts.
#include "bytes/quote.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

using namespace httpclient;

// The library's quoting names only \n \r \t and passes bytes from 0x80 up as
// they are; the command line's quoting (tested with it) names all of C's.
TEST(QuoteAsciiControls, NamesLineAndTabOnly) {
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

}  // namespace
