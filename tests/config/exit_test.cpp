// The structured error exit: the record's encoding and the way the process ends.
#include "internal/config/exit.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace zorvanta::config {
namespace {

struct Exited {
  int64_t code;
  std::string line;
};

[[noreturn]] void ThrowExit(int64_t code, const std::string& line) { throw Exited{code, line}; }

// The line ExitWithErrorDetail writes, caught before the process would end.
Exited Capture(int64_t code, const std::string& message, const std::string& detail,
               bool user_facing) {
  SetExitHandlerForTesting(ThrowExit);
  Exited got{-1, ""};
  try {
    ExitWithErrorDetail(code, message, detail, user_facing);
  } catch (const Exited& e) {
    got = e;
  }
  SetExitHandlerForTesting(nullptr);
  return got;
}

TEST(RetryableTest, OnlyCodeFour) {
  EXPECT_TRUE(retryable(4));
  for (int64_t code : {0, 1, 2, 3, 5, -4}) EXPECT_FALSE(retryable(code)) << code;
}

TEST(ExitRecordTest, Table) {
  struct Case {
    int64_t code;
    std::string message;
    std::string detail;
    bool user_facing;
    std::string line;
  };
  const Case cases[] = {
      {2, "未找到鉴权配置。请设置 ZANTH_AUTHN_ACCESS_KEY + ZANTH_AUTHN_ACCESS_SECRET", "", true,
       "{\"code\":2,\"message\":\"未找到鉴权配置。请设置 ZANTH_AUTHN_ACCESS_KEY + "
       "ZANTH_AUTHN_ACCESS_SECRET\",\"user_facing\":true,\"retry\":false}\n"},
      {3, "mem0 开通名额已达上限，请稍后再试", "", true,
       "{\"code\":3,\"message\":\"mem0 开通名额已达上限，请稍后再试\",\"user_facing\":true,"
       "\"retry\":false}\n"},
      {4, "记忆服务暂不可用，请稍后重试", "", true,
       "{\"code\":4,\"message\":\"记忆服务暂不可用，请稍后重试\",\"user_facing\":true,"
       "\"retry\":true,\"max_retry\":1}\n"},
      {4, "服务返回成功但缺少 api_key", "", false,
       "{\"code\":4,\"message\":\"服务返回成功但缺少 api_key\",\"user_facing\":false,"
       "\"retry\":true,\"max_retry\":1}\n"},
      // An HTML error page as the detail stays on the one line.
      {4, "未预期的响应 (HTTP 404)", "<html>\n<b>Not Found</b> & \"gone\"\r\n</html>", false,
       "{\"code\":4,\"message\":\"未预期的响应 (HTTP 404)\",\"detail\":\"\\u003chtml\\u003e\\n"
       "\\u003cb\\u003eNot Found\\u003c/b\\u003e \\u0026 \\\"gone\\\"\\r\\n\\u003c/html\\u003e\","
       "\"user_facing\":false,\"retry\":true,\"max_retry\":1}\n"},
      // Invalid UTF-8 shows as U+FFFD escapes, one per byte.
      {4, "m",
       "a\xff\xfe"
       "b\xe4\xb8",
       false,
       "{\"code\":4,\"message\":\"m\",\"detail\":\"a\\ufffd\\ufffdb\\ufffd\\ufffd\","
       "\"user_facing\":false,\"retry\":true,\"max_retry\":1}\n"},
      // An empty message keeps its key.
      {2, "", "", false, "{\"code\":2,\"message\":\"\",\"user_facing\":false,\"retry\":false}\n"},
      {2, std::string("\x01\t\\ \u2028\u2029", 10), "", true,
       "{\"code\":2,\"message\":\"\\u0001\\t\\\\ \\u2028\\u2029\",\"user_facing\":true,"
       "\"retry\":false}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const Exited got = Capture(c.code, c.message, c.detail, c.user_facing);
    EXPECT_EQ(got.code, c.code);
    EXPECT_EQ(got.line, c.line);
    // One line, and a JSON document that any reader accepts.
    EXPECT_EQ(got.line.find('\n'), got.line.size() - 1);
    const nlohmann::json j = nlohmann::json::parse(got.line);
    EXPECT_EQ(j.at("code").get<int64_t>(), c.code);
    EXPECT_EQ(j.at("retry").get<bool>(), c.code == 4);
    EXPECT_EQ(j.contains("max_retry"), c.code == 4);
    EXPECT_EQ(j.contains("detail"), !c.detail.empty());
  }
}

TEST(ExitRecordTest, EmptyDetailPrintsWhatExitWithErrorPrints) {
  SetExitHandlerForTesting(ThrowExit);
  std::string plain;
  try {
    ExitWithError(3, "满了", true);
  } catch (const Exited& e) {
    plain = e.line;
  }
  SetExitHandlerForTesting(nullptr);
  EXPECT_EQ(plain, Capture(3, "满了", "", true).line);
  EXPECT_EQ(plain, "{\"code\":3,\"message\":\"满了\",\"user_facing\":true,\"retry\":false}\n");
}

TEST(ExitRecordTest, EncodeFollowsTheFieldsAsGiven) {
  CLIError e;
  e.Code = 7;
  e.Message = "x";
  e.Detail = "d";
  e.UserFacing = true;
  e.Retry = false;
  e.MaxRetry = 2;
  EXPECT_EQ(EncodeCLIError(e),
            "{\"code\":7,\"message\":\"x\",\"detail\":\"d\",\"user_facing\":true,"
            "\"retry\":false,\"max_retry\":2}");
}

// The record for running out of memory is a constant; it is the one the
// request-failure exit would write for that cause.
TEST(ExitRecordTest, OutOfMemoryIsTheRequestFailureRecord) {
  EXPECT_EQ(kOutOfMemoryRecord,
            Capture(kExitRequest, "请求 memory-service 失败: out of memory", "", true).line);
}

// The real path: one record on stderr, then the process ends with the code
// and nothing after the call runs.
TEST(ExitDeathTest, EndsTheProcessWithTheCode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ExitWithError(4, "记忆服务暂不可用，请稍后重试", true);
        fputs("after", stderr);
      },
      testing::ExitedWithCode(4),
      "^\\{\"code\":4,\"message\":\"记忆服务暂不可用，请稍后重试\",\"user_facing\":true,"
      "\"retry\":true,\"max_retry\":1\\}\n$");
  EXPECT_EXIT(ExitWithErrorDetail(2, "m", "d", false), testing::ExitedWithCode(2),
              "^\\{\"code\":2,\"message\":\"m\",\"detail\":\"d\",\"user_facing\":false,"
              "\"retry\":false\\}\n$");
}

}  // namespace
}  // namespace zorvanta::config
