// buildURL: joining a path to the base URL, the protocol list, query parameters.
#include <gtest/gtest.h>

#include "client/http_client_access.h"
#include "httpclient/client.h"

namespace {

using namespace httpclient;

// Calls the internal buildURL through its access class, so these tests see the joined address or
// the error without sending a request. A null `params` means no query parameters, and the tests
// hold an empty map to the same result.
Result<std::string> BuildURL(const HttpClient& client, const std::string& url,
                             const ParamMap* params) {
  return internal::HttpClientAccess::buildURL(client, url, params);
}

// One base and path pair with the exact address they must join to. The comparison is on the whole
// string, so escaping, slashes and letter case all count.
struct JoinCase {
  std::string base;
  std::string path;
  std::string want;
};

class JoinTest : public ::testing::TestWithParam<JoinCase> {};

// The one-second limit plays no part, as nothing is sent. The error is asserted first, so that a
// failed parse shows its text and not just a mismatch of values.
TEST_P(JoinTest, Joins) {
  const JoinCase& c = GetParam();
  auto client = NewHttpClient(c.base, std::chrono::seconds(1));
  Result<std::string> r = BuildURL(*client, c.path, nullptr);
  ASSERT_TRUE(r.err.ok()) << r.err.Text();
  EXPECT_EQ(r.value, c.want);
}

INSTANTIATE_TEST_SUITE_P(
    BaseURL, JoinTest,
    ::testing::Values(
        JoinCase{"https://h.example/api/", "/items/7", "https://h.example/api/items/7"},
        JoinCase{"https://h.example/api", "items/7", "https://h.example/api/items/7"},
        JoinCase{"https://h.example//", "//x", "https://h.example/x"},
        JoinCase{"https://h.example/api//", "", "https://h.example/api/"},
        JoinCase{"https://h.example/api", "https://other.example/y", "https://other.example/y"},
        JoinCase{"https://h.example/api", "http://other.example/y", "http://other.example/y"},
        // Only the lower-case prefixes count as absolute.
        JoinCase{"https://h.example/api", "HTTPS://other.example/y",
                 "https://h.example/api/HTTPS://other.example/y"},
        JoinCase{"", "https://h.example/a?b=1#frag", "https://h.example/a?b=1#frag"},
        JoinCase{"", "/items", "/items"},
        JoinCase{"HTTP://H.example:8080", "a b", "http://H.example:8080/a%20b"},
        JoinCase{"http://u:p@h.example", "x", "http://u:p@h.example/x"},
        // Brackets belong to an IPv6 host only; in a path they are escaped.
        JoinCase{"http://h.example/a[1]", "b]c", "http://h.example/a%5B1%5D/b%5Dc"},
        JoinCase{"http://[::1]:8080/[x]", "", "http://[::1]:8080/%5Bx%5D/"}));

// A parameter replaces the pair of the same name in the address: b=1 gives way to b=2, a=1 is
// kept, and the result is written in key order as "a=1&b=2".
TEST(BuildURL, QueryParametersReplaceAndSort) {
  auto client = NewHttpClient("", std::chrono::seconds(1));
  ParamMap params{{"b", "2"}};
  Result<std::string> r = BuildURL(*client, "http://h.example/p?b=1&a=1", &params);
  ASSERT_TRUE(r.err.ok());
  EXPECT_EQ(r.value, "http://h.example/p?a=1&b=2");

  // No parameters: the query stays exactly as written.
  r = BuildURL(*client, "http://h.example/p?b=1&a=1", nullptr);
  EXPECT_EQ(r.value, "http://h.example/p?b=1&a=1");
  // An empty map must act like a null one. If it went through the encoder, the pairs would come
  // back sorted as a=1&b=1.
  ParamMap none;
  r = BuildURL(*client, "http://h.example/p?b=1&a=1", &none);
  EXPECT_EQ(r.value, "http://h.example/p?b=1&a=1");
}

TEST(BuildURL, FormEncoding) {
  auto client = NewHttpClient("http://h.example", std::chrono::seconds(1));
  // The value covers the form rules: the space becomes "+", the separators "&", "=" and "/" become
  // %26, %3D and %2F, and é goes out as its two UTF-8 bytes, %C3%A9. The unreserved characters
  // stay as they are, and an empty value keeps its "=".
  ParamMap params{{"q", "a b&c=d/é"}, {"safe", "AZaz09-_.~"}, {"empty", ""}};
  // "keep=x%20y" returns as "keep=x+y", which shows the decoding and encoding again. The two
  // "multi" pairs both survive, in their first order.
  Result<std::string> r = BuildURL(*client, "/s?keep=x%20y&multi=1&multi=2&bad=%zz", &params);
  ASSERT_TRUE(r.err.ok()) << r.err.Text();
  // Existing pairs are decoded and encoded again; an undecodable pair is dropped.
  EXPECT_EQ(r.value,
            "http://h.example/s?empty=&keep=x+y&multi=1&multi=2&q=a+b%26c%3Dd%2F%C3%A9&"
            "safe=AZaz09-_.~");
}

// The texts are compared whole, because callers see them: the address in quotes, then the reason
// with the offending piece. For the line feed at the end, just the failure is asserted.
TEST(BuildURL, ParseErrorsAreReturned) {
  auto client = NewHttpClient("", std::chrono::seconds(1));
  EXPECT_EQ(BuildURL(*client, "http://a b.example/", nullptr).err.Text(),
            "parse \"http://a b.example/\": invalid character \" \" in host name");
  EXPECT_EQ(BuildURL(*client, "http://h.example:80x/", nullptr).err.Text(),
            "parse \"http://h.example:80x/\": invalid port \":80x\" after host");
  EXPECT_EQ(BuildURL(*client, "http://h.example/%zz", nullptr).err.Text(),
            "parse \"http://h.example/%zz\": invalid URL escape \"%zz\"");
  EXPECT_EQ(BuildURL(*client, "://nothing", nullptr).err.Text(),
            "parse \"://nothing\": missing protocol scheme");
  EXPECT_FALSE(BuildURL(*client, "http://h.example/\n", nullptr).err.ok());
}

TEST(BuildURL, ControlBytesInTheBaseURLAreRefused) {
  // The literal with \x7f in the host is split because the "a" of "ample" is a hex digit and would
  // join the escape. The last base gives its length, 17 characters and the NUL, since a plain C
  // string would end before the NUL.
  const std::string bases[] = {"http://h.example/a\x7f",
                               "http://h.ex\x7f"
                               "ample/",
                               "http://h.example/\x01", "http://h.example/?q=\x1f",
                               std::string("http://h.example/\0", 18)};
  for (const std::string& base : bases) {
    auto client = NewHttpClient(base, std::chrono::seconds(1));
    Result<std::string> r = BuildURL(*client, "/x", nullptr);
    // Just the tail of the text is searched for, because the part before it depends on the base.
    EXPECT_NE(r.err.Text().find(": net/url: invalid control character in URL"), std::string::npos)
        << r.err.Text();
  }
}

TEST(BuildURL, ProtocolList) {
  // StrictMode with no list of its own falls back to http and https, as the refusal of ftp shows.
  SecurityConfig strict;
  strict.StrictMode = true;
  auto client = NewHttpClient("", std::chrono::seconds(1), nullptr, nullptr, &strict);
  EXPECT_TRUE(BuildURL(*client, "https://h.example/", nullptr).err.ok());
  EXPECT_EQ(BuildURL(*client, "ftp://h.example/f", nullptr).err.Text(),
            "protocol \"ftp\" is not allowed, allowed: [http https]");
  // The scheme is compared in lower case, as the parser keeps it.
  EXPECT_TRUE(BuildURL(*client, "HTTP://h.example/", nullptr).err.ok());
  // An address without a scheme counts as the scheme "", which is not on the list, so a strict
  // client with no base refuses relative paths here.
  EXPECT_EQ(BuildURL(*client, "/items", nullptr).err.Text(),
            "protocol \"\" is not allowed, allowed: [http https]");

  // StrictMode with a present but empty list allows every scheme.
  SecurityConfig empty_list;
  empty_list.StrictMode = true;
  // Assigning an empty vector makes the list present, which differs from leaving it unset: unset
  // gives the strict default, empty gives no restriction.
  empty_list.AllowedProtocols = std::vector<std::string>{};
  auto open = NewHttpClient("", std::chrono::seconds(1), nullptr, nullptr, &empty_list);
  EXPECT_TRUE(BuildURL(*open, "ftp://h.example/f", nullptr).err.ok());

  // Without StrictMode a given list still applies.
  SecurityConfig only_https;
  only_https.AllowedProtocols = std::vector<std::string>{"https"};
  auto tls_only = NewHttpClient("", std::chrono::seconds(1), nullptr, nullptr, &only_https);
  EXPECT_EQ(BuildURL(*tls_only, "http://h.example/", nullptr).err.Text(),
            "protocol \"http\" is not allowed, allowed: [https]");
}

}  // namespace
