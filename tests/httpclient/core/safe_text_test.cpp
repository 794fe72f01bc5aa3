// Text made fit to show: control bytes escaped, credentials masked, a
// password in an address hidden whether or not the address parses.
#include "core/safe_text.h"

#include <gtest/gtest.h>

#include "message/url.h"

namespace {

using namespace httpclient;

TEST(SafeText, EscapeControls) {
  const std::pair<std::string, std::string> rows[] = {
      {"plain id-123", "plain id-123"},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"\x1b[2J\x07\x7f", "\\x1b[2J\\x07\\x7f"},
      {"中文 ✓", "中文 ✓"},
      {"\xff\xfe", "\\xff\\xfe"},
      {"\xe4\xb8", "\\xe4\\xb8"},           // cut short
      {"\xc0\xaf", "\\xc0\\xaf"},           // overlong
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},  // a surrogate
      // A backslash is doubled, so that "\\x1b" from outside cannot pass for
      // an escape of ours.
      {"back\\slash \\x1b \\u202e", "back\\\\slash \\\\x1b \\\\u202e"},
      // C1 controls (CSI here), bidirectional controls and the separators
      // as \u and four lower-case hex digits; their neighbours stay.
      {"\xc2\x80\xc2\x9b[31m\xc2\x9f", "\\u0080\\u009b[31m\\u009f"},
      {"\xc2\x7f\xc2\xa0", "\\xc2\\x7f\xc2\xa0"},  // U+00A0 is no control
      {"a\xd8\x9cz", "a\\u061cz"},
      {"\xe2\x80\x8e\xe2\x80\x8f", "\\u200e\\u200f"},
      {"\xe2\x80\xaa\xe2\x80\xaeolleh", "\\u202a\\u202eolleh"},
      {"\xe2\x81\xa6\xe2\x81\xa9", "\\u2066\\u2069"},
      {"\xe2\x80\xa8\xe2\x80\xa9", "\\u2028\\u2029"},
      // U+200D, U+202F and U+206A, neighbours of the controls, are none.
      {"\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xaa", "\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xaa"},
  };
  for (const auto& [in, want] : rows) EXPECT_EQ(EscapeControls(in), want) << in;
}

TEST(SafeText, MaskAll) {
  EXPECT_EQ(MaskAll("a tok b tok", "tok"), "a ******** b ********");
  EXPECT_EQ(MaskAll("toktok", "tok"), "****************");
  EXPECT_EQ(MaskAll("nothing here", "tok"), "nothing here");
  EXPECT_EQ(MaskAll("empty secret", ""), "empty secret");
  EXPECT_EQ(CredentialsOf("Bearer abc.def"), "abc.def");
  EXPECT_EQ(CredentialsOf("Basic  dXNlcg=="), "dXNlcg==");
  EXPECT_EQ(CredentialsOf("bare"), "bare");
}

TEST(SafeText, RedactURL) {
  const std::pair<std::string, std::string> rows[] = {
      {"http://user:pw@host/x", "http://user:***@host/x"},
      {"http://user:p@ss@host:80/x?q#f", "http://user:***@host:80/x?q#f"},
      {"http://user@host/x", "http://user@host/x"},
      {"http://host/x@y:z", "http://host/x@y:z"},
      {"http://host/?a=b:c@d", "http://host/?a=b:c@d"},
      {"http://u:pw@host:bad/%zz", "http://u:***@host:bad/%zz"},  // does not parse
      {"//u:pw@host/x", "//u:***@host/x"},
      {"no address at all", "no address at all"},
      {"http://:pw@host", "http://:***@host"},
  };
  for (const auto& [in, want] : rows) EXPECT_EQ(RedactURL(in), want) << in;
}

}  // namespace
