// The character rules of core/ascii.h: ASCII only, whatever the locale, and a
// byte from 0x80 up never taken for a letter, digit or blank.
#include "core/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace httpclient;

TEST(Ascii, CharacterClassesAndCase) {
  struct Row {
    char c;
    bool digit, alpha;
    char lower, upper;
  };
  const Row rows[] = {
      {'0', true, false, '0', '0'},           {'9', true, false, '9', '9'},
      {'a', false, true, 'a', 'A'},           {'z', false, true, 'z', 'Z'},
      {'A', false, true, 'a', 'A'},           {'Z', false, true, 'z', 'Z'},
      {'@', false, false, '@', '@'},          {'[', false, false, '[', '['},
      {'`', false, false, '`', '`'},          {'{', false, false, '{', '{'},
      {'/', false, false, '/', '/'},          {':', false, false, ':', ':'},
      {'\0', false, false, '\0', '\0'},       {'\xc9', false, false, '\xc9', '\xc9'},
      {'\xe9', false, false, '\xe9', '\xe9'},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(r.c)));
    EXPECT_EQ(IsAsciiDigit(r.c), r.digit);
    EXPECT_EQ(IsAsciiAlpha(r.c), r.alpha);
    EXPECT_EQ(IsAsciiAlnum(r.c), r.digit || r.alpha);
    EXPECT_EQ(AsciiToLower(r.c), r.lower);
    EXPECT_EQ(AsciiToUpper(r.c), r.upper);
  }
  EXPECT_EQ(AsciiLower("Content-TYPE \xc3\x89"), "content-type \xc3\x89");
  EXPECT_EQ(AsciiUpper("patch-\xc3\xa9"), "PATCH-\xc3\xa9");
}

TEST(Ascii, EqualFold) {
  struct Row {
    std::string_view a, b;
    bool equal;
  };
  const Row rows[] = {
      {"", "", true},
      {"Content-Length", "content-length", true},
      {"X-API-KEY", "x-api-key", true},
      {"gzip", "gzip ", false},
      {"a", "b", false},
      {"@", "`", false},             // 0x40 and 0x60 differ by the case bit, but are no letters
      {"[", "{", false},             // likewise 0x5B and 0x7B
      {"\xc9", "\xe9", false},       // É and é in Latin-1: no ASCII letters
      {"K", "\xe2\x84\xaa", false},  // the Kelvin sign folds to k in Unicode, not here
  };
  for (const Row& r : rows) {
    EXPECT_EQ(EqualFold(r.a, r.b), r.equal) << r.a << " / " << r.b;
    EXPECT_EQ(EqualFold(r.b, r.a), r.equal) << r.b << " / " << r.a;
  }
}

TEST(Ascii, TrimBlank) {
  struct Row {
    std::string_view in, trailing, want;
  };
  const Row rows[] = {
      {"", " \t", ""},
      {" \t gzip \t", " \t", "gzip"},
      {"a b", " \t", "a b"},
      {"value\r\n", " \t", "value\r\n"},
      {" value \r\n", " \t\r\n", "value"},
      {"\r\nvalue", " \t\r\n", "\r\nvalue"},  // only spaces and tabs lead
      {"\xc2\xa0x\xc2\xa0", " \t", "\xc2\xa0x\xc2\xa0"},
  };
  for (const Row& r : rows) EXPECT_EQ(TrimBlank(r.in, r.trailing), r.want) << r.in;
  EXPECT_EQ(TrimBlank("  12 "), "12");
}

TEST(Ascii, SameOrSubdomain) {
  struct Row {
    std::string_view host, domain;
    bool under;
  };
  const Row rows[] = {
      {"example.com", "example.com", true},
      {"api.example.com", "example.com", true},
      {"a.b.example.com", "example.com", true},
      {"badexample.com", "example.com", false},
      {"example.com", "api.example.com", false},
      {"example.com.evil", "example.com", false},
      {".example.com", "example.com", false},  // an empty label is no name under it
      {"x.example.com", "example.com", true},
      {"Example.com", "example.com", false},  // compared as written
      {"", "", true},
      {"localhost", "localhost", true},
      {"my.localhost", "localhost", true},
      {".localhost", "localhost", false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(IsSameOrSubdomain(r.host, r.domain), r.under) << r.host << " / " << r.domain;
  }
}

}  // namespace
