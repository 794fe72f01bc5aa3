#include "httpclient/json/reader.h"

#include <gtest/gtest.h>

namespace {

using httpclient::json::Decode;
using httpclient::json::Field;

struct Record {
  std::string api_key = "<unset>";
  std::string host = "<unset>";
  std::string data = "<unset>";
};

struct Case {
  const char* name;
  std::string text;
  bool ok;
  Record want;
};

TEST(JsonDecode, Rules) {
  // The rows keep their hand layout: text, expected outcome, fields.
  // clang-format off
  const Case cases[] = {
      {"members fill fields", R"({"apiKey":"k","host":"h"})", true, {"k", "h", "<unset>"}},
      {"names ignore letter case", R"({"APIKEY":"k","Host":"h"})", true, {"k", "h", "<unset>"}},
      // Go's encoding/json: Unicode simple folding. The Kelvin sign and the
      // long s fold onto k and s; a dotless i is no i.
      {"kelvin sign is a k", "{\"api\xE2\x84\xAA" "ey\":\"k\",\"ho\xC5\xBFt\":\"h\"}", true,
       {"k", "h", "<unset>"}},
      {"kelvin sign escaped", R"({"api\u212aey":"k"})", true, {"k", "<unset>", "<unset>"}},
      {"dotless i is no i", "{\"ap\xC4\xB1Key\":\"k\"}", true, {}},
      {"dotted capital I is no i", "{\"ap\xC4\xB0Key\":\"k\"}", true, {}},
      {"last of two spellings wins", R"({"apiKey":"exact","APIKEY":"folded"})", true,
       {"folded", "<unset>", "<unset>"}},
      {"last of two spellings wins, exact last", R"({"APIKEY":"folded","apiKey":"exact"})", true,
       {"exact", "<unset>", "<unset>"}},
      {"kelvin spelling after the exact one", "{\"apiKey\":\"exact\",\"api\xE2\x84\xAA" "ey\":\"k\"}",
       true, {"k", "<unset>", "<unset>"}},
      {"dotless spelling after the exact one", "{\"apiKey\":\"exact\",\"ap\xC4\xB1Key\":\"x\"}",
       true, {"exact", "<unset>", "<unset>"}},
      {"unknown members ignored", R"({"x":{"apiKey":"deep"},"apiKey":"k","y":[1,{"host":2}]})",
       true, {"k", "<unset>", "<unset>"}},
      {"null leaves a field untouched", R"({"apiKey":null,"host":"h"})", true,
       {"<unset>", "h", "<unset>"}},
      {"later repeated member wins", R"({"apiKey":"a","APIKEY":"b"})", true,
       {"b", "<unset>", "<unset>"}},
      {"wrong type fails but others fill", R"({"apiKey":5,"host":"h"})", false,
       {"<unset>", "h", "<unset>"}},
      {"object for a string fails", R"({"host":"h","apiKey":{"a":1}})", false,
       {"<unset>", "h", "<unset>"}},
      {"wrong type then right type", R"({"apiKey":true,"apiKey":"k"})", false,
       {"k", "<unset>", "<unset>"}},
      {"top-level null fills nothing", "null", true, {}},
      {"top-level array fails", R"([{"apiKey":"k"}])", false, {}},
      {"top-level string fails", R"("apiKey")", false, {}},
      {"top-level number fails", "42", false, {}},
      {"empty text fails", "", false, {}},
      {"not json fails", "<html>502</html>", false, {}},
      {"trailing garbage fills nothing", R"({"apiKey":"k"} x)", false, {}},
      {"two values fill nothing", R"({"apiKey":"k"}{})", false, {}},
      {"truncated fills nothing", R"({"apiKey":"k","host":)", false, {}},
      {"byte-order mark is not json", "\xEF\xBB\xBF{\"apiKey\":\"k\"}", false, {}},
      {"invalid utf-8 in a string reads as U+FFFD", "{\"apiKey\":\"a\xff\"}", true,
       {"a\xEF\xBF\xBD", "<unset>", "<unset>"}},
      {"escapes are decoded", R"({"apiKey":"\u004b\n\u00e9"})", true,
       {"K\n\xC3\xA9", "<unset>", "<unset>"}},
      // Escaped surrogates: a pair is one character, anything else U+FFFD, as
      // Go reads them; the rest of the document is read as usual.
      {"surrogate pair", R"({"apiKey":"\ud83d\ude00"})", true,
       {"\xF0\x9F\x98\x80", "<unset>", "<unset>"}},
      {"lone high surrogate at the end", R"({"apiKey":"k\ud83d"})", true,
       {"k\xEF\xBF\xBD", "<unset>", "<unset>"}},
      {"lone low surrogate", R"({"apiKey":"\udc00k"})", true,
       {"\xEF\xBF\xBDk", "<unset>", "<unset>"}},
      {"reversed pair", R"({"apiKey":"\udc00\ud800"})", true,
       {"\xEF\xBF\xBD\xEF\xBF\xBD", "<unset>", "<unset>"}},
      {"high surrogate, then a pair", R"({"apiKey":"\ud800\ud83d\ude00"})", true,
       {"\xEF\xBF\xBD\xF0\x9F\x98\x80", "<unset>", "<unset>"}},
      {"high surrogate before a plain escape", R"({"apiKey":"\uD800\u0041"})", true,
       {"\xEF\xBF\xBD" "A", "<unset>", "<unset>"}},
      {"lone surrogate in an ignored member and a key", R"({"x\ud800":"\udfff","apiKey":"k"})",
       true, {"k", "<unset>", "<unset>"}},
      {"bad escape still fails", R"({"apiKey":"\ud80"})", false, {}},
      {"surrogate escape outside a string fails", R"({"apiKey":\ud800})", false, {}},
      // Numbers of any size are values like others; the grammar still holds.
      {"numbers beyond double range", R"({"a":1e400,"b":-1E+999,"c":1e-400,"apiKey":"k"})", true,
       {"k", "<unset>", "<unset>"}},
      {"integer of 400 digits", "{\"n\":" + std::string(400, '9') + ",\"apiKey\":\"k\"}", true,
       {"k", "<unset>", "<unset>"}},
      {"huge number for a string field", R"({"apiKey":1e400,"host":"h"})", false,
       {"<unset>", "h", "<unset>"}},
      {"huge number with a leading zero fails", R"({"n":01e400,"apiKey":"k"})", false, {}},
      {"huge number run into a letter fails", R"({"n":1e400e,"apiKey":"k"})", false, {}},
      // Nothing after the document: a NUL is no end of it.
      {"NUL after the document", std::string(R"({"apiKey":"k"})") + '\0' + "garbage", false, {}},
      {"NUL alone after the document", std::string(R"({"apiKey":"k"})") + '\0', false, {}},
      {"NUL between tokens", std::string(R"({"apiKey":)") + '\0' + R"("k"})", false, {}},
      {"whitespace around the value", " \n{\"host\" : \"h\"}\t", true,
       {"<unset>", "h", "<unset>"}},
      {"raw member keeps its value", R"({"data":{"apiKey":"k","n":[1,2.50,null]}})", true,
       {"<unset>", "<unset>", R"({"apiKey":"k","n":[1,2.50,null]})"}},
      {"raw member keeps its bytes as written",
       "{\"data\" :\n { \"apiKey\" : \"\\u006b\\ud800\xff\" ,\"n\":[ 1E3 , 1e400,-0.0 ] } \n}", true,
       {"<unset>", "<unset>",
        "{ \"apiKey\" : \"\\u006b\\ud800\xff\" ,\"n\":[ 1E3 , 1e400,-0.0 ] }"}},
      {"raw member scalar as written", R"({"data": 1.50E+2 ,"apiKey":"k"})", true,
       {"k", "<unset>", "1.50E+2"}},
      {"raw member, later one wins", R"({"data":[1],"x":{"data":2},"DATA":"s"})", true,
       {"<unset>", "<unset>", R"("s")"}},
      {"raw member keeps null as text", R"({"data":null})", true,
       {"<unset>", "<unset>", "null"}},
      {"raw member takes any type", R"({"data":"s"})", true, {"<unset>", "<unset>", R"("s")"}},
  };
  // clang-format on
  for (const auto& c : cases) {
    Record r;
    auto err = Decode(
        c.text, {{"apiKey", &r.api_key}, {"host", &r.host}, {"data", &r.data, Field::Kind::kRaw}});
    EXPECT_EQ(!err, c.ok) << c.name << ": " << err.Text();
    EXPECT_EQ(r.api_key, c.want.api_key) << c.name;
    EXPECT_EQ(r.host, c.want.host) << c.name;
    EXPECT_EQ(r.data, c.want.data) << c.name;
  }
}

// Two keys of a record that fold alike: a member fills the field of exactly
// its name, else the first of them.
TEST(JsonDecode, ExactKeyBeforeTheFirstFoldedOne) {
  struct Row {
    std::string text;
    std::string want_lower, want_upper;
  };
  const Row rows[] = {
      {R"({"key":"a"})", "a", "<unset>"},
      {R"({"KEY":"b"})", "<unset>", "b"},
      {R"({"Key":"c"})", "c", "<unset>"},
      {R"({"KEY":"b","Key":"c"})", "c", "b"},
  };
  for (const Row& row : rows) {
    std::string lower = "<unset>", upper = "<unset>";
    EXPECT_FALSE(Decode(row.text, {{"key", &lower}, {"KEY", &upper}})) << row.text;
    EXPECT_EQ(lower, row.want_lower) << row.text;
    EXPECT_EQ(upper, row.want_upper) << row.text;
  }
}

TEST(JsonDecode, RawMemberDecodesAgain) {
  std::string data;
  ASSERT_FALSE(Decode(R"({"status_code":"0","data":{"apiKey":"a<b>&\u2028"}})",
                      {{"data", &data, Field::Kind::kRaw}}));
  std::string key;
  ASSERT_FALSE(Decode(data, {{"apiKey", &key}}));
  EXPECT_EQ(key, "a<b>&\xE2\x80\xA8");
}

TEST(JsonDecode, DeepNestingIsRefusedNotRecursed) {
  std::string deep(200000, '[');
  std::string key;
  EXPECT_TRUE(Decode(deep, {{"apiKey", &key}}));
  std::string nested =
      "{\"x\":" + std::string(5000, '[') + std::string(5000, ']') + ",\"apiKey\":\"k\"}";
  EXPECT_FALSE(Decode(nested, {{"apiKey", &key}}));
  EXPECT_EQ(key, "k");
}

}  // namespace
