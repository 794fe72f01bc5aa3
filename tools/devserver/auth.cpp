#include "auth.h"

#include <jwt.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

namespace devserver {
namespace {

// Tokens of the tool are a few hundred bytes; anything far larger is refused
// before it reaches the decoder.
constexpr size_t kMaxTokenLength = 8192;

struct FreeJwt {
  void operator()(jwt_t* j) const { jwt_free(j); }
};
struct FreeStr {
  void operator()(char* s) const { std::free(s); }  // libjwt 1.10 allocates with malloc
};

AuthResult Deny(int status, std::string reason) {
  return AuthResult{status, std::move(reason), {}};
}

std::optional<std::string> Base64UrlDecode(std::string_view in) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    int v;
    if (c >= 'A' && c <= 'Z') {
      v = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      v = c - 'a' + 26;
    } else if (c >= '0' && c <= '9') {
      v = c - '0' + 52;
    } else if (c == '-') {
      v = 62;
    } else if (c == '_') {
      v = 63;
    } else {
      return std::nullopt;
    }
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  return out;
}

// The algorithm named by the token's header, read by us rather than by the
// decoder: libjwt matches algorithm names without regard to case and accepts
// "none", while only the exact "HS256" is acceptable here.
std::optional<std::string> HeaderAlg(std::string_view token) {
  const size_t dot = token.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const auto header = Base64UrlDecode(token.substr(0, dot));
  if (!header) return std::nullopt;
  const auto j = nlohmann::json::parse(*header, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return std::nullopt;
  const auto it = j.find("alg");
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool StringClaimIs(const nlohmann::json& claims, const char* name, std::string_view want) {
  const auto it = claims.find(name);
  return it != claims.end() && it->is_string() && it->get_ref<const std::string&>() == want;
}

std::optional<int64_t> IntClaim(const nlohmann::json& claims, const char* name) {
  const auto it = claims.find(name);
  if (it == claims.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned() && it->get<uint64_t>() > uint64_t{INT64_MAX}) return std::nullopt;
  return it->get<int64_t>();
}

// a + b, held at the int64_t range instead of wrapping.
int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? INT64_MAX : INT64_MIN;
}

}  // namespace

AuthResult Authenticate(Store& store, std::string_view authorization, std::string_view access_key,
                        std::string_view path_app_id, int64_t now, const TokenPolicy& policy) {
  if (access_key.empty()) return Deny(401, "missing x-api-key");
  constexpr std::string_view kBearer = "Bearer ";
  if (authorization.substr(0, kBearer.size()) != kBearer) {
    return Deny(401, "missing bearer token");
  }
  const std::string token(authorization.substr(kBearer.size()));
  if (token.empty() || token.size() > kMaxTokenLength) return Deny(401, "malformed token");

  std::string error;
  const std::optional<App> app = store.FindApp(std::string(access_key), &error);
  if (!error.empty()) return Deny(500, error);
  if (!app) return Deny(401, "unknown access key");

  const auto alg = HeaderAlg(token);
  if (!alg) return Deny(401, "malformed token header");
  if (*alg != "HS256") return Deny(401, "token algorithm is not HS256");

  jwt_t* raw = nullptr;
  const auto* key = reinterpret_cast<const unsigned char*>(app->secret.data());
  const int rc = jwt_decode(&raw, token.c_str(), key, static_cast<int>(app->secret.size()));
  std::unique_ptr<jwt_t, FreeJwt> jwt(raw);
  if (rc != 0 || !jwt) return Deny(401, "bad token signature or format");
  if (jwt_get_alg(jwt.get()) != JWT_ALG_HS256) return Deny(401, "token algorithm is not HS256");

  std::unique_ptr<char, FreeStr> grants(jwt_get_grants_json(jwt.get(), nullptr));
  if (!grants) return Deny(401, "token has no claims");
  const auto claims = nlohmann::json::parse(grants.get(), nullptr, false);
  if (!claims.is_object()) return Deny(401, "token has no claims");

  if (!StringClaimIs(claims, "access_key", app->access_key) ||
      !StringClaimIs(claims, "iss", app->access_key)) {
    return Deny(401, "token access_key or iss does not match x-api-key");
  }

  // libjwt checks no time claims; all three are required and checked here.
  const auto iat = IntClaim(claims, "iat");
  const auto nbf = IntClaim(claims, "nbf");
  const auto exp = IntClaim(claims, "exp");
  if (!iat || !nbf || !exp) return Deny(401, "token lacks iat, nbf or exp");
  // The claims are any 64-bit values the caller chose, so every bound is
  // computed with checked arithmetic: a wrapped difference would let a token
  // with exp near 2^63 and iat near -2^63 pass as short-lived.
  const int64_t leeway = policy.leeway.count();
  const int64_t latest_start = SaturatingAdd(now, leeway);
  if (*iat > latest_start) return Deny(401, "token issued in the future");
  if (*nbf > latest_start) return Deny(401, "token not yet valid");
  if (*exp <= SaturatingAdd(now, -leeway)) return Deny(401, "token expired");
  int64_t lifetime = 0;
  if (*exp <= *iat || __builtin_sub_overflow(*exp, *iat, &lifetime) ||
      lifetime > SaturatingAdd(policy.max_lifetime.count(), leeway)) {
    return Deny(401, "token lifetime out of range");
  }

  const auto it = claims.find("app_id");
  if (it == claims.end() || !it->is_string()) return Deny(401, "token lacks app_id");
  const auto tenant = IntClaim(claims, "tenant_id");
  if (!tenant) return Deny(401, "token lacks tenant_id");

  // The token is genuine and current; from here on it is a question of what it
  // may be used for.
  if (*tenant != app->tenant_id) return Deny(403, "token tenant does not match the access key");
  if (it->get_ref<const std::string&>() != path_app_id) {
    return Deny(403, "token app_id does not match the path");
  }
  if (app->app_id != path_app_id) return Deny(403, "access key belongs to another app");
  return AuthResult{0, "", *app};
}

}  // namespace devserver
