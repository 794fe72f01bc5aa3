/*
 * Checks token signing from the bottom layer up: base64url and HMAC-SHA256 against published
 * vectors and OpenSSL, then finished tokens, then UUID generation. Token tests usually make a
 * token, pass it to CheckToken with the secret it should verify under, and compare the payload
 * that comes back. Where the issue time must be fixed, they build the claims with MakeJWTClaims
 * instead of going through GenerateJWTToken, which reads the clock. The last test turns the check
 * round and feeds CheckToken bad tokens through a global string that it changes step by step, so
 * its statements depend on their order.
 */
#include "httpclient/jwt.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "auth/base64url.h"
#include "auth/hmac_sha256.h"
#include "auth/signer.h"
#include "auth/uuid.h"
#include "httpclient/json/writer.h"
#include "token_check.h"

namespace {

using namespace std::chrono_literals;
using authtest::CheckToken;
using authtest::kSecret;
using httpclient::CustomClaims;
using httpclient::GenerateJWTToken;
using httpclient::JWTConfig;

int64_t NowSeconds() {
  // The cast drops the fraction, giving the same whole-second unit as iat and exp, so results
  // compare directly with claims.
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST(Base64URL, RFC4648Vectors) {
  // The cases leave zero, one and two bytes over after groups of three. The last one reaches both
  // characters that differ from plain base64: bits 111110, 111111 and 1111 filled up with 00 are
  // 62, 63 and 60, written as -, _ and 8.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},           {"f", "Zg"},          {"fo", "Zm8"},          {"foo", "Zm9v"},
      {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "-_8"},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(httpclient::internal::base64URLEncode(in), want) << "input " << in;
    // The predicted length counts no padding: 4 input bytes give 6 characters, not 8.
    EXPECT_EQ(httpclient::internal::Base64URLLength(in.size()), want.size());
  }
}

TEST(Base64URL, AllByteValuesRoundTrip) {
  std::string bytes;
  // The counter is an int because a char could not reach 256 and end the loop. 256 bytes are 85
  // groups of three plus one byte, so a short tail is covered as well.
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  const std::string enc = httpclient::internal::base64URLEncode(bytes);
  EXPECT_EQ(enc.find_first_of("+/="), std::string::npos);
  EXPECT_EQ(authtest::DecodeBase64URL(enc), bytes);
}

// Returns the 32 raw digest bytes, so callers can encode them as base64url or hex. It uses
// EXPECT_TRUE because ASSERT_TRUE does not compile in a function that returns a value.
std::string Signed(std::string_view key, std::string_view data) {
  httpclient::internal::HmacSha256Digest digest;
  EXPECT_TRUE(httpclient::internal::HmacSha256(key, data, &digest));
  return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

// RFC 7515 appendix A.1: the HMAC and base64url layer against the published
// signature, with the segments fed exactly as the RFC prints them.
TEST(HmacSha256, RFC7515AppendixA1) {
  const std::string key = authtest::DecodeBase64URL(
      "AyM1SysPpbyDfgZld3umj1qzKObwVMkoqQ-EstJQLr_T-1qS0gZH75aKtMN3Yj0iPS4hcgUuTwjAzZr1Z9CAow");
  // Stops if the test's own decoder went wrong, since a bad key would otherwise show up as a wrong
  // signature. At 64 bytes the key fills exactly one SHA-256 block and is used unhashed.
  ASSERT_EQ(key.size(), 64u);
  const std::string input =
      "eyJ0eXAiOiJKV1QiLA0KICJhbGciOiJIUzI1NiJ9."
      "eyJpc3MiOiJqb2UiLA0KICJleHAiOjEzMDA4MTkzODAsDQogImh0dHA6Ly9leGFtcGxlLmNvbS9pc19yb290Ijp0cnVl"
      "fQ";
  EXPECT_EQ(httpclient::internal::base64URLEncode(Signed(key, input)),
            "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
}

// RFC 4231 test cases 2 (short key) and 6 (a key longer than a block, which
// is hashed first).
TEST(HmacSha256, RFC4231) {
  const std::string longKey(131, '\xaa');
  const struct {
    std::string key, data, hex;
  } cases[] = {
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {longKey, "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(authtest::Hex(Signed(c.key, c.data)), c.hex);
  }
}

// Key and message lengths around the 64-byte block and the 55/56-byte
// padding edge, against OpenSSL's own HMAC.
TEST(HmacSha256, MatchesOpenSSLAcrossBlockEdges) {
  for (const size_t keyLen : {0, 1, 32, 63, 64, 65, 200}) {
    // The fill byte moves with the length: 63, 64 and 65 give k, l and m.
    const std::string key(keyLen, static_cast<char>('k' + keyLen % 7));
    // SHA-256 padding takes at least 9 bytes, so 55 bytes of data still fit in a 64-byte block and
    // 56 spill into another. 119 and 120 are the same edge one block later.
    for (const size_t dataLen : {0, 1, 55, 56, 63, 64, 65, 119, 120, 1000}) {
      SCOPED_TRACE(testing::Message() << "key " << keyLen << " bytes, data " << dataLen);
      std::string data(dataLen, '\0');
      // The cast keeps the low 8 bits. As 37 is odd, the pattern repeats only after 256 bytes, so
      // neighbouring blocks differ and a skipped or swapped one changes the digest.
      for (size_t i = 0; i < dataLen; ++i) data[i] = static_cast<char>(i * 37 + keyLen);
      EXPECT_EQ(httpclient::internal::base64URLEncode(Signed(key, data)),
                authtest::HmacSha256Base64URL(key, data));
    }
  }
}

TEST(GenerateJWTToken, HeaderSegmentIsTheWriterOutput) {
  httpclient::json::Writer w;
  w.BeginObject();
  w.Key("alg");
  w.String("HS256");
  w.Key("typ");
  w.String("JWT");
  w.EndObject();
  // {"alg":"HS256","typ":"JWT"} with no spaces is 27 bytes, which encodes to exactly 36
  // characters. Added whitespace would change both the segment and the signature.
  EXPECT_EQ(w.str().size(), 27u);
  EXPECT_EQ(httpclient::internal::base64URLEncode(w.str()), authtest::kHeaderSegment);
  // The header is a fixed constant in the signing code, so this ties it to what the JSON writer
  // would produce.
  EXPECT_EQ(httpclient::internal::kJWTHeaderSegment, authtest::kHeaderSegment);
}

// Which payload keys appear, in which order, for which claims.
TEST(GenerateJWTToken, PayloadKeysOrderAndPresence) {
  struct Case {
    const char* name;
    CustomClaims claims;
    std::vector<std::string> keys;
  };
  const std::vector<std::string> tail = {"iss", "iat", "nbf", "exp", "jti"};
  // Appends the five keys expected in every token to the identity keys of one case.
  auto with = [&](std::vector<std::string> head) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  // Empty texts are left out of the payload, but access_key stays even when empty. The tenant is
  // optional, so 0 counts as a value and is written, while nullopt is not.
  const Case cases[] = {
      {"access key only", {"AK1", std::nullopt, "", "", "", ""}, with({"access_key"})},
      {"empty access key", {"", std::nullopt, "", "", "", ""}, with({"access_key"})},
      {"tenant zero", {"AK1", 0, "", "", "", ""}, with({"access_key", "tenant_id"})},
      {"all fields",
       {"AK1", -42, "u1", "app1", "prod", "sb1"},
       with({"access_key", "tenant_id", "user_id", "app_id", "app_env", "sandbox_id"})},
      {"some fields",
       {"AK1", std::nullopt, "", "app1", "", "sb1"},
       with({"access_key", "app_id", "sandbox_id"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The access key in the config differs from the one in the claims, so signing the wrong one
    // would fail the access_key and iss checks below.
    auto [token, err] = GenerateJWTToken({"config-key-not-signed", kSecret, 10min}, c.claims);
    ASSERT_FALSE(err) << err.Text();
    const auto t = CheckToken(token, kSecret);
    EXPECT_EQ(t.keys, c.keys) << t.payloadJSON;
    EXPECT_EQ(t.claims["access_key"], c.claims.AccessKey);
    EXPECT_EQ(t.claims["iss"], c.claims.AccessKey);
    // The parsed claims are const, and looking up a missing key in a const JSON object is
    // undefined, so each optional field is read only if the case sets it.
    if (c.claims.TenantID) {
      EXPECT_EQ(t.claims["tenant_id"], *c.claims.TenantID);
    }
    if (!c.claims.UserID.empty()) {
      EXPECT_EQ(t.claims["user_id"], c.claims.UserID);
    }
    if (!c.claims.AppID.empty()) {
      EXPECT_EQ(t.claims["app_id"], c.claims.AppID);
    }
    if (!c.claims.AppEnv.empty()) {
      EXPECT_EQ(t.claims["app_env"], c.claims.AppEnv);
    }
    if (!c.claims.SandboxID.empty()) {
      EXPECT_EQ(t.claims["sandbox_id"], c.claims.SandboxID);
    }
  }
}

TEST(GenerateJWTToken, ExactPayloadText) {
  using httpclient::internal::MakeJWTClaims;
  const auto at = std::chrono::sys_seconds(1700000000s);
  // Each text field carries a different escaping problem: HTML characters, a quote, the line
  // separator U+2028, and in the last one a control byte, DEL, an invalid UTF-8 byte and a valid
  // three-byte character. The empty fourth field must vanish.
  const auto claims =
      MakeJWTClaims({"AK<&>", 7, "u\"1", "", "\xe2\x80\xa8", "s\x01\x7f\xff\xe4\xb8\xad"}, at, 90s)
          .value;
  const std::string token = httpclient::internal::SignJWT(kSecret, claims).value;
  const auto t = CheckToken(token, kSecret);
  EXPECT_EQ(t.payloadJSON, R"({"access_key":"AK\u003c\u0026\u003e","tenant_id":7,"user_id":"u\"1",)"
                           R"("app_env":"\u2028","sandbox_id":"s\u0001)"
                           "\x7f"
                           R"(\ufffd)"
                           "\xe4\xb8\xad"
                           R"(","iss":"AK\u003c\u0026\u003e",)"
                           R"("iat":1700000000,"nbf":1700000000,"exp":1700000090,"jti":")" +
                               claims.Jti + R"("})");
}

TEST(GenerateJWTToken, LifetimeInWholeSecondsWithFallback) {
  // Fractions are cut off, not rounded, so 1900ms gives 1. Whatever comes to less than one whole
  // second, negative values included, falls back to 1800, even 999999999ns.
  const std::pair<std::chrono::nanoseconds, int64_t> cases[] = {
      {0ns, 1800}, {-5s, 1800}, {500ms, 1800}, {999999999ns, 1800},
      {1s, 1},     {1900ms, 1}, {90s, 90},     {2h, 7200},
  };
  for (const auto& [expire, want] : cases) {
    SCOPED_TRACE(expire.count());
    // Reading the clock on both sides brackets iat without assuming that signing finishes within
    // the same second.
    const int64_t before = NowSeconds();
    auto [token, err] =
        GenerateJWTToken({"", kSecret, expire}, {"AK", std::nullopt, "", "", "", ""});
    const int64_t after = NowSeconds();
    ASSERT_FALSE(err);
    const auto t = CheckToken(token, kSecret);
    const int64_t iat = t.claims["iat"];
    EXPECT_GE(iat, before);
    EXPECT_LE(iat, after);
    EXPECT_EQ(t.claims["exp"].get<int64_t>() - iat, want);
  }
}

// Right after system_clock turns to a new second the issue time has turned
// too; a coarse clock still reads the old second for up to a tick.
TEST(GenerateJWTToken, IssueTimeKeepsUpWithTheSecondsEdge) {
  const int64_t start = NowSeconds();
  int64_t now = start;
  while (now == start) now = NowSeconds();
  // Compared with >= because yet another second may begin between the two readings.
  EXPECT_GE(httpclient::internal::WallClockSeconds().time_since_epoch().count(), now);
}

// The issue time is whole seconds as the wall clock gives them, right past
// April 2262 (where a count of nanoseconds since 1970 runs out) to the year
// 9999 and on; only an "exp" past the 64-bit range is refused.
TEST(GenerateJWTToken, IssueTimesToTheEndOfTheRange) {
  using httpclient::internal::MakeJWTClaims;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // With the 1800-second fallback, kMax - 1800 expires at exactly kMax and still fits. One second
  // later the sum would be kMax + 1 and must be refused, not wrapped.
  const std::pair<int64_t, bool> cases[] = {
      {1234, true},
      {9223372036, true},    // 2262-04-11T23:47:16Z, the last second of the nanosecond count
      {9223372037, true},    // the next one
      {253402300799, true},  // 9999-12-31T23:59:59Z
      {kMax - 1800, true},
      {kMax - 1799, false},
  };
  for (const auto& [at, ok] : cases) {
    SCOPED_TRACE(at);
    const auto [c, err] = MakeJWTClaims({}, std::chrono::sys_seconds(std::chrono::seconds(at)), 0s);
    if (!ok) {
      EXPECT_EQ(err.Text(), "sign token: expiry time out of range");
      continue;
    }
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(c.Iat, at);
    EXPECT_EQ(c.Nbf, at);
    EXPECT_EQ(c.Exp, at + 1800);
  }
}

TEST(GenerateJWTToken, EachTokenHasItsOwnJti) {
  const CustomClaims claims{"AK", 1, "u", "", "", ""};
  std::set<std::string> jtis;
  std::set<std::string> tokens;
  for (int i = 0; i < 50; ++i) {
    // The claims never change and many of these tokens share an issue second, so only the jti can
    // keep them apart.
    auto [token, err] = GenerateJWTToken({"", kSecret, 0s}, claims);
    ASSERT_FALSE(err);
    const auto t = CheckToken(token, kSecret);
    jtis.insert(t.claims["jti"].get<std::string>());
    tokens.insert(token);
  }
  EXPECT_EQ(jtis.size(), 50u);
  EXPECT_EQ(tokens.size(), 50u);
}

TEST(GenerateJWTToken, EmptySecretSignsUnderTheEmptyKey) {
  auto [token, err] = GenerateJWTToken({"", "", 0s}, {"", std::nullopt, "", "", "", ""});
  ASSERT_FALSE(err);
  const auto t = CheckToken(token, "");
  EXPECT_EQ(t.claims["access_key"], "");
  EXPECT_EQ(t.claims["iss"], "");
}

TEST(GenerateJWTToken, SecretIsUsedAsRawBytes) {
  // A secret that looks like base64 or carries spaces and NULs is not decoded or trimmed.
  const std::string secrets[] = {"c2VjcmV0", " padded secret ", std::string("nul\0inside", 10)};
  for (const std::string& secret : secrets) {
    auto [token, err] = GenerateJWTToken({"", secret, 0s}, {"AK", std::nullopt, "", "", "", ""});
    ASSERT_FALSE(err);
    // The result is dropped because the check itself reports a failure if the token does not
    // verify under these exact bytes.
    CheckToken(token, secret);
  }
}

TEST(UUID, CanonicalLowerCaseVersion4) {
  // Repeated because wrong version or variant bits could match by luck in a single random value.
  for (int i = 0; i < 200; ++i) {
    std::string s;
    httpclient::internal::AppendUUIDv4(&s);
    ASSERT_TRUE(authtest::IsUUIDv4(s)) << s;
  }
}

// A forked child must not hand out the UUIDs its parent is about to hand
// out, also after the parent has made UUIDs before the fork.
TEST(UUID, ForkedChildDoesNotRepeatTheParentsIds) {
  std::string warm;
  httpclient::internal::AppendUUIDv4(&warm);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::string s;
    httpclient::internal::AppendUUIDv4(&s);
    // _exit skips the exit handlers and stdio buffers inherited from the parent, which would
    // otherwise run or print twice. The status is 0 only if the whole ID was written.
    _exit(write(fds[1], s.data(), s.size()) == static_cast<ssize_t>(s.size()) ? 0 : 1);
  }
  // The parent must drop its own write end before reading. Otherwise a child that died early would
  // leave read waiting for an end of file that never comes.
  close(fds[1]);
  std::string mine;
  httpclient::internal::AppendUUIDv4(&mine);
  std::string child(36, '\0');
  size_t got = 0;
  // A pipe read may return fewer bytes than asked for, so the loop gathers all 36 and ends early
  // on end of file or error.
  while (got < child.size()) {
    const ssize_t n = read(fds[0], child.data() + got, child.size() - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(got, 36u);
  EXPECT_TRUE(authtest::IsUUIDv4(child)) << child;
  EXPECT_NE(child, mine);
}

TEST(UUIDDeathTest, RandomFailureStopsTheProcessWithOneLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The anchored pattern allows this one line on stderr and nothing else, along with exit code 70.
  EXPECT_EXIT(httpclient::internal::SecureRandomFailed(), testing::ExitedWithCode(70),
              "^fatal: secure random source failed\n$");
}

}  // namespace

namespace {

// The checker itself must catch a bad token, or every test above proves nothing.
std::string g_token;

TEST(TokenCheck, RejectsWrongKeyAndTamperedSignature) {
  g_token = GenerateJWTToken({"", kSecret, 0s}, {"AK", std::nullopt, "", "", "", ""}).value;
  // The macro demands exactly one non-fatal failure containing the text, so CheckToken has to
  // report a bad token once and without a fatal assertion.
  EXPECT_NONFATAL_FAILURE(CheckToken(g_token, "another-secret"), "libjwt rejected");
  // Changes the first signature character, whose six bits all count. The last of the 43 characters
  // holds two spare bits, so changing that one might decode to the same 32 bytes.
  const size_t sig = g_token.rfind('.') + 1;
  g_token[sig] = g_token[sig] == 'A' ? 'B' : 'A';
  EXPECT_NONFATAL_FAILURE(CheckToken(g_token, kSecret), "libjwt rejected");
  EXPECT_NONFATAL_FAILURE(CheckToken(g_token, ""), "signature");
}

}  // namespace
