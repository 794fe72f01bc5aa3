// The endpoint of an address as the transport reads it, for the tests of the
// rules that decide on it: from libcurl's parse, checked to agree with what
// the library's own parser reads from the same text.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "transport/endpoint.h"

namespace httpclient_test {

inline httpclient::Endpoint EndpointFor(const std::string& url) {
  using httpclient::Endpoint;
  const httpclient::Result<httpclient::URL> read = httpclient::ParseURL(url);
  EXPECT_TRUE(read.err.ok()) << url << ": " << read.err.Text();
  const Endpoint own = httpclient::EndpointOf(read.value);
  const auto curl = httpclient::ParseForCurl(url);
  EXPECT_NE(curl, nullptr) << url;
  if (curl == nullptr) return own;
  const Endpoint e = httpclient::EndpointOf(curl.get());
  EXPECT_EQ(e.scheme, own.scheme) << url;
  EXPECT_EQ(e.host, own.host) << url;
  EXPECT_EQ(e.zone, own.zone) << url;
  EXPECT_EQ(e.port, own.port) << url;
  EXPECT_EQ(e.ip, own.ip) << url;
  return e;
}

}  // namespace httpclient_test
