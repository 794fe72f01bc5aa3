// Response buffering: a response interceptor that reads each body into memory
// inside the response chain, so that it can be read after Do returns.
//
//   client->Interceptors.Response.Use(httpclient::NewBufferingInterceptor());
//   auto [resp, err] = client->Get(ctx, "/items");
//   std::string body;
//   if (resp) err = httpclient::ReadAll(*resp->body, &body);  // readable now
//
// Without it, a body streams from the network only until Do returns; reading
// it later fails with "http: response already released". The API client
// installs the same buffering (and logs its trace lines after it).
#pragma once

#include <cstdint>

#include "httpclient/interceptor.h"

namespace httpclient {

// The body limit when none is given: 8 MiB.
inline constexpr int64_t kDefaultMaxBodySize = int64_t{8} << 20;

// A response interceptor that reads each response's body whole, at most
// `maxBodySize` bytes as decoded (zero or less: kDefaultMaxBodySize), closes
// the network body (its connection goes back to the pool) and puts the bytes
// in its place. A body that cannot be read whole leaves the response with its
// network body closed and the result's error "buffer response body: <cause>",
// in place of any error the result carried, such as an HttpError; KindOf
// tells why: it broke off (kConnection), does not decode (kProtocol), ran
// into the deadline (kTimeout) or is longer than the limit (kTooLarge, which
// a declared length shows before anything is read). A response without a
// body by its method or status (HEAD, 1xx, 204, 304) is never measured
// against the limit, whatever length it declares.
ResponseInterceptor NewBufferingInterceptor(int64_t maxBodySize = 0);

}  // namespace httpclient
