#include "auth/claims.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>

#include "httpclient/json/writer.h"

namespace httpclient::internal {
namespace {

// One identity claim: its payload key, its field in CustomClaims and, for
// every claim but the access key, its field in PlatformClaims.
template <class T>
struct Claim {
  std::string_view key;
  T CustomClaims::*custom;
  // Null for the access key: only the client sets it, and the payload carries
  // it always, where the other claims are written only when set.
  T PlatformClaims::*platform;
};

// Every identity claim, in the order the payload and the cache key carry them.
constexpr auto kClaims = std::make_tuple(
    Claim<std::string>{"access_key", &CustomClaims::AccessKey, nullptr},
    Claim<std::optional<int64_t>>{"tenant_id", &CustomClaims::TenantID, &PlatformClaims::TenantID},
    Claim<std::string>{"user_id", &CustomClaims::UserID, &PlatformClaims::UserID},
    Claim<std::string>{"app_id", &CustomClaims::AppID, &PlatformClaims::AppID},
    Claim<std::string>{"app_env", &CustomClaims::AppEnv, &PlatformClaims::AppEnv},
    Claim<std::string>{"sandbox_id", &CustomClaims::SandboxID, &PlatformClaims::SandboxID});

// Calls `visit` with each claim of the table, in order.
template <class Visit>
void ForEachClaim(Visit&& visit) {
  std::apply([&](const auto&... claim) { (visit(claim), ...); }, kClaims);
}

// A claim is set when its text is non-empty or its number present (0 too).
bool IsSet(const std::string& v) { return !v.empty(); }
bool IsSet(const std::optional<int64_t>& v) { return v.has_value(); }

void WriteValue(const std::string& v, json::Writer* w) { w->String(v); }
void WriteValue(const std::optional<int64_t>& v, json::Writer* w) { w->Int(*v); }

// Appends a text part of the key, putting "\" before ":" and "\" so that a
// claim holding the separator cannot make two claim sets share a key.
void AppendKeyPart(const std::string& v, std::string* key) {
  for (const char c : v) {
    if (c == ':' || c == '\\') key->push_back('\\');
    key->push_back(c);
  }
}

// A number part: its decimal digits, or nothing when absent.
void AppendKeyPart(const std::optional<int64_t>& v, std::string* key) {
  if (!v) return;
  char digits[24];
  const auto r = std::to_chars(digits, digits + sizeof digits, *v);
  key->append(digits, r.ptr);
}

}  // namespace

void CopyClaims(const PlatformClaims& from, CustomClaims* to) {
  ForEachClaim([&](const auto& claim) {
    if (claim.platform != nullptr) to->*claim.custom = from.*claim.platform;
  });
}

void OverrideClaims(const PlatformClaims& from, CustomClaims* to) {
  ForEachClaim([&](const auto& claim) {
    if (claim.platform != nullptr && IsSet(from.*claim.platform)) {
      to->*claim.custom = from.*claim.platform;
    }
  });
}

bool SameClaims(const PlatformClaims& from, const CustomClaims& claims) {
  bool same = true;
  ForEachClaim([&](const auto& claim) {
    if (claim.platform != nullptr) same = same && claims.*claim.custom == from.*claim.platform;
  });
  return same;
}

std::string cacheKey(const CustomClaims& claims) {
  std::string key;
  bool first = true;
  ForEachClaim([&](const auto& claim) {
    if (!first) key.push_back(':');
    first = false;
    AppendKeyPart(claims.*claim.custom, &key);
  });
  return key;
}

void WriteClaims(const CustomClaims& claims, json::Writer* w) {
  ForEachClaim([&](const auto& claim) {
    const auto& value = claims.*claim.custom;
    if (claim.platform != nullptr && !IsSet(value)) return;
    w->Key(claim.key);
    WriteValue(value, w);
  });
}

}  // namespace httpclient::internal
