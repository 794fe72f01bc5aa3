// The byte rules of method tokens and field values, byte by byte: every one
// of the 256 values alone and at the end of an otherwise valid text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "message/headers.h"

namespace {

TEST(HeaderRules, EveryByteValueIsJudgedAsTheGrammarSays) {
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool token = alnum || (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
    const bool value = (b >= 0x20 && b != 0x7f) || c == '\t';
    const std::string alone(1, c);
    EXPECT_EQ(httpclient::IsToken(alone), token) << b;
    EXPECT_EQ(httpclient::IsToken("X-Name" + alone), token) << b;
    EXPECT_EQ(httpclient::IsValidHeaderValue(alone), value) << b;
    EXPECT_EQ(httpclient::IsValidHeaderValue("Bearer abc.def" + alone + "ghi"), value) << b;
  }
  EXPECT_FALSE(httpclient::IsToken(""));
  EXPECT_TRUE(httpclient::IsValidHeaderValue(""));
}

}  // namespace
