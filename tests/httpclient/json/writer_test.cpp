#include "httpclient/json/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

namespace {

using httpclient::json::AppendString;
using httpclient::json::Marshal;
using httpclient::json::Value;
using httpclient::json::Writer;

std::string Quote(std::string_view s) {
  std::string out;
  AppendString(&out, s);
  return out;
}

TEST(JsonWriterEscaping, Table) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"<a>&", R"("\u003ca\u003e\u0026")"},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      {"\xE2\x80\xA7", "\"\xE2\x80\xA7\""},
      // C1 and bidirectional controls, so that a terminal showing the output
      // is neither steered nor reordered; their neighbours stay as UTF-8.
      {"\xC2\x80\xC2\x9B\xC2\x9F\xC2\xA0", "\"\\u0080\\u009b\\u009f\xC2\xA0\""},
      {"\xD8\x9C\xD8\x9B", "\"\\u061c\xD8\x9B\""},
      {"\xE2\x80\x8E\xE2\x80\x8F\xE2\x80\x8D", "\"\\u200e\\u200f\xE2\x80\x8D\""},
      {"\xE2\x80\xAA\xE2\x80\xAE\xE2\x80\xAF", "\"\\u202a\\u202e\xE2\x80\xAF\""},
      {"\xE2\x81\xA6\xE2\x81\xA9\xE2\x81\xAA", "\"\\u2066\\u2069\xE2\x81\xAA\""},
      {"记忆服务暂不可用", "\"记忆服务暂不可用\""},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {"a\xff"
       "b",
       R"("a\ufffdb")"},
      {"\xC0\xAF", R"("\ufffd\ufffd")"},                      // overlong
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},            // surrogate
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
      {"\xE4\xBD", R"("\ufffd\ufffd")"},                      // truncated at the end
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},                   // a real U+FFFD stays
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Quote(c.in), c.want) << "input: " << c.in;
    const auto parsed = nlohmann::json::parse(Quote(c.in), nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << c.want;
  }
}

TEST(JsonWriterEscaping, ValidTextRoundTrips) {
  const std::string text = "控制\x01<>&\xE2\x80\xA8 \"\\ \xC2\x9B\xE2\x80\xAE\xD8\x9C end";
  EXPECT_EQ(nlohmann::json::parse(Quote(text)).get<std::string>(), text);
}

TEST(JsonWriter, CompactRecordKeepsMemberOrder) {
  Writer w;
  w.BeginObject();
  w.Key("code");
  w.Int(4);
  w.Key("message");
  w.String("");
  w.Key("user_facing");
  w.Bool(true);
  w.Key("list");
  w.BeginArray();
  w.Null();
  w.Uint(18446744073709551615ULL);
  w.Int(std::numeric_limits<int64_t>::min());
  w.EndArray();
  w.Key("empty");
  w.BeginObject();
  w.EndObject();
  w.EndObject();
  ASSERT_FALSE(w.error());
  EXPECT_EQ(w.str(),
            R"({"code":4,"message":"","user_facing":true,"list":[null,18446744073709551615,)"
            R"(-9223372036854775808],"empty":{}})");
}

TEST(JsonWriter, IndentedLayout) {
  Writer w(2);
  w.BeginObject();
  w.Key("host");
  w.String("h");
  w.Key("nested");
  w.BeginArray();
  w.Int(1);
  w.BeginObject();
  w.EndObject();
  w.EndArray();
  w.Key("api_key");
  w.String("");
  w.EndObject();
  EXPECT_EQ(w.str(),
            "{\n  \"host\": \"h\",\n  \"nested\": [\n    1,\n    {}\n  ],\n"
            "  \"api_key\": \"\"\n}");
}

TEST(JsonWriter, ValuesJsonCannotHoldFailCleanly) {
  for (double v : {std::nan(""), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()}) {
    auto r = Marshal(Value(Value::Object{{"x", Value(v)}}));
    EXPECT_TRUE(r.err);
    EXPECT_EQ(r.value, "");
    EXPECT_EQ(r.err.Text().rfind("json: unsupported value: ", 0), 0u) << r.err.Text();
  }
}

TEST(JsonValue, MapsAreWrittenWithSortedKeys) {
  auto r = Marshal(Value::FromMap({{"b", "2"}, {"a", "1"}, {"C", "3"}}));
  ASSERT_FALSE(r.err);
  EXPECT_EQ(r.value, R"({"C":"3","a":"1","b":"2"})");
}

TEST(JsonValue, NumbersAndNesting) {
  auto r = Marshal(Value(Value::Object{{"d", Value(1.5)},
                                       {"i", Value(-3)},
                                       {"a", Value(Value::Array{Value(true), Value("x")})},
                                       {"n", Value()}}));
  ASSERT_FALSE(r.err);
  EXPECT_EQ(r.value, R"({"d":1.5,"i":-3,"a":[true,"x"],"n":null})");
}

}  // namespace
