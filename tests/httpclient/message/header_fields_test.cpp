// HeaderFields: the fields in order, found by name in any letter case.
#include "httpclient/header_fields.h"

#include <gtest/gtest.h>

namespace {

using httpclient::HeaderFields;

TEST(HeaderFields, LooksUpTheFirstFieldInAnyCase) {
  HeaderFields h{{"Set-Cookie", "a=1"}, {"content-length", "12"}, {"SET-COOKIE", "b=2"}};
  h.Add("X-Empty", "");
  EXPECT_EQ(h.Get("set-cookie"), "a=1");
  EXPECT_EQ(h.Get("Content-Length"), "12");
  EXPECT_TRUE(h.Has("x-empty"));
  EXPECT_EQ(h.Get("X-Empty"), "");
  EXPECT_FALSE(h.Has("X-Missing"));
  EXPECT_EQ(h.Get("X-Missing"), "");
  EXPECT_EQ(h.Find("X-Missing"), nullptr);
  ASSERT_NE(h.Find("SET-cookie"), nullptr);
  EXPECT_EQ(h.Find("SET-cookie"), &h.All()[0].second);  // the first, not a copy
  EXPECT_FALSE(h.Has("Set-Cookie "));                   // no trimming of the name looked for
  ASSERT_EQ(h.size(), 4u);
  EXPECT_EQ(h.All()[2].first, "SET-COOKIE");  // names as written, in order
}

TEST(HeaderFields, DelDropsEverySpellingAndKeepsTheOrder) {
  HeaderFields h{{"A", "1"}, {"Content-Encoding", "gzip"}, {"B", "2"}, {"content-encoding", "x"}};
  h.Del("CONTENT-ENCODING");
  EXPECT_EQ(h, (HeaderFields{{"A", "1"}, {"B", "2"}}));
  h.Del("missing");
  EXPECT_EQ(h.size(), 2u);
  // Equal means the same fields letter for letter, in the same order.
  EXPECT_NE(h, (HeaderFields{{"B", "2"}, {"A", "1"}}));
  EXPECT_NE(h, (HeaderFields{{"a", "1"}, {"B", "2"}}));
}

}  // namespace
