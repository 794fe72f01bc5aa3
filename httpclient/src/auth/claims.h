// What the library does with an identity, claim by claim: merging the
// client's and a request's claims, the token cache's key and the payload's
// identity members. Each walks the same table of claims (claims.cpp), so a
// claim is named, ordered and given its JSON key in one place.
#pragma once

#include <string>

#include "httpclient/jwt.h"
#include "httpclient/platform.h"

namespace httpclient::json {
class Writer;
}

namespace httpclient::internal {

// Copies the five claims of `from` into `to`, empty and absent ones included;
// the access key stays.
void CopyClaims(const PlatformClaims& from, CustomClaims* to);

// Copies the claims that `from` sets (a present tenant, a non-empty text) into
// `to`: a request can add or change a claim this way, never clear one.
void OverrideClaims(const PlatformClaims& from, CustomClaims* to);

// Whether `claims` holds the five claims of `from`, empty and absent ones
// alike: what CopyClaims would leave unchanged.
bool SameClaims(const PlatformClaims& from, const CustomClaims& claims);

// The token cache's key: the six claims in payload order joined by ":" (an
// absent tenant is an empty part, so it differs from tenant 0). A ":" or "\"
// inside a claim is preceded by "\", so distinct claim sets never share a key.
std::string cacheKey(const CustomClaims& claims);

// Writes the identity claims as members of the object `w` has open, in
// payload order: "access_key" always, the others only when set.
void WriteClaims(const CustomClaims& claims, json::Writer* w);

}  // namespace httpclient::internal
