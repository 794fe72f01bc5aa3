/*
 * Runs Decode on JSON text with a list of fields, each pairing a member name with a std::string to
 * fill, and checks both the returned error and what the strings hold afterwards. The table covers
 * name matching, type errors and malformed text; the other tests decode a raw member's text a
 * second time and try very deep nesting. The error converts to true on failure, so EXPECT_FALSE
 * around a call means it succeeded. A failed call may still have filled something: a wrong type
 * leaves the other members to be stored, while malformed text stores nothing.
 */
#include "httpclient/json/reader.h"

#include <gtest/gtest.h>

namespace {

using httpclient::json::Decode;
using httpclient::json::Field;

// The marker differs from an empty string, so a case can tell a member that was stored from one
// that Decode left alone.
struct Record {
  std::string api_key = "<unset>";
  std::string host = "<unset>";
  std::string data = "<unset>";
};

struct Case {
  const char* name;
  std::string text;
  bool ok;
  // Compared even when `ok` is false, because the contents after an error are part of the rule
  // being tested.
  Record want;
};

TEST(JsonDecode, Rules) {
  const Case cases[] = {
      {"members fill fields", R"({"apiKey":"k","host":"h"})", true, {"k", "h", "<unset>"}},
      {"names ignore letter case", R"({"APIKEY":"k","Host":"h"})", true, {"k", "h", "<unset>"}},
      {"unicode letters that fold to ascii", "{\"ap\xC4\xB1Key\":\"k\"}", true,
       {"k", "<unset>", "<unset>"}},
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
      {"whitespace around the value", " \n{\"host\" : \"h\"}\t", true,
       {"<unset>", "h", "<unset>"}},
      {"raw member keeps its value", R"({"data":{"apiKey":"k","n":[1,2.50,null]}})", true,
       {"<unset>", "<unset>", R"({"apiKey":"k","n":[1,2.50,null]})"}},
      {"raw member keeps null as text", R"({"data":null})", true,
       {"<unset>", "<unset>", "null"}},
      {"raw member takes any type", R"({"data":"s"})", true, {"<unset>", "<unset>", R"("s")"}},
  };
  for (const auto& c : cases) {
    Record r;
    // The first two fields take decoded JSON strings. kRaw takes the member's JSON text instead,
    // so the value "s" arrives with its quotes and 2.50 keeps its last zero.
    auto err = Decode(c.text, {{"apiKey", &r.api_key},
                               {"host", &r.host},
                               {"data", &r.data, Field::Kind::kRaw}});
    EXPECT_EQ(!err, c.ok) << c.name << ": " << err.Text();
    EXPECT_EQ(r.api_key, c.want.api_key) << c.name;
    EXPECT_EQ(r.host, c.want.host) << c.name;
    EXPECT_EQ(r.data, c.want.data) << c.name;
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
  // The unclosed brackets are invalid JSON at whatever depth; what matters is that the call
  // returns an error instead of exhausting the stack.
  std::string deep(200000, '[');
  std::string key;
  EXPECT_TRUE(Decode(deep, {{"apiKey", &key}}));
  // Here the nesting is balanced and sits in an unknown member. Reading "k" afterwards shows that
  // the skip ended at the matching bracket.
  std::string nested = "{\"x\":" + std::string(5000, '[') + std::string(5000, ']') +
                       ",\"apiKey\":\"k\"}";
  EXPECT_FALSE(Decode(nested, {{"apiKey", &key}}));
  EXPECT_EQ(key, "k");
}

}  // namespace
