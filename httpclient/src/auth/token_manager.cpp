#include "httpclient/token_manager.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <mutex>
#include <utility>

#include "auth/hmac_sha256.h"
#include "auth/signer.h"
#include "auth/token_manager_options.h"

namespace httpclient {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::nanoseconds kDefaultExpireTime = 30min;
constexpr std::chrono::nanoseconds kDefaultRefreshBefore = 5min;

// Text built in a fixed stack buffer while it fits, on the heap beyond: a
// cache hit then costs no allocation for its key.
class KeyBuffer {
 public:
  void append(std::string_view s) {
    if (size_ + s.size() <= sizeof buf_) {
      std::memcpy(buf_ + size_, s.data(), s.size());
      size_ += s.size();
    } else {
      Spill(s);
    }
  }
  void push_back(char c) {
    if (size_ < sizeof buf_) {
      buf_[size_++] = c;
    } else {
      Spill(std::string_view(&c, 1));
    }
  }
  std::string_view view() const {
    return size_ <= sizeof buf_ ? std::string_view(buf_, size_) : std::string_view(heap_);
  }

 private:
  // Moves to the heap for good; size_ then only says "beyond the buffer".
  void Spill(std::string_view s) {
    if (size_ <= sizeof buf_) heap_.assign(buf_, size_);
    heap_.append(s);
    size_ = sizeof buf_ + 1;
  }

  char buf_[192];
  size_t size_ = 0;
  std::string heap_;
};

// Appends one key part, putting "\" before ":" and "\" so that a claim
// holding the separator cannot make two claim sets share a key (and a token).
template <typename Out>
void AppendKeyPart(Out& out, std::string_view s) {
  // Claims rarely hold either character; two memchr scans settle that fast.
  if (s.find(':') == std::string_view::npos && s.find('\\') == std::string_view::npos) {
    out.append(s);
    return;
  }
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != ':' && s[i] != '\\') continue;
    out.append(s.substr(start, i - start));
    out.push_back('\\');
    start = i;  // the separator itself is copied with the next run
  }
  out.append(s.substr(start));
}

template <typename Out>
void BuildCacheKey(Out& key, const CustomClaims& claims) {
  AppendKeyPart(key, claims.AccessKey);
  key.push_back(':');
  if (claims.TenantID) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, *claims.TenantID);
    key.append(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
  }
  key.push_back(':');
  AppendKeyPart(key, claims.UserID);
  key.push_back(':');
  AppendKeyPart(key, claims.AppID);
  key.push_back(':');
  AppendKeyPart(key, claims.AppEnv);
  key.push_back(':');
  AppendKeyPart(key, claims.SandboxID);
}

// now + d without overflowing for absurdly long lifetimes.
std::chrono::steady_clock::time_point SaturatingAdd(std::chrono::steady_clock::time_point now,
                                                    std::chrono::nanoseconds d) {
  using tp = std::chrono::steady_clock::time_point;
  if (d > tp::max() - now) return tp::max();
  return now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
}

}  // namespace

namespace internal {

std::shared_ptr<JWTTokenManager> NewJWTTokenManagerWithOptions(
    JWTConfig config, std::chrono::nanoseconds refreshBefore, TokenManagerOptions options) {
  if (config.ExpireTime <= std::chrono::nanoseconds::zero()) config.ExpireTime = kDefaultExpireTime;
  if (refreshBefore <= std::chrono::nanoseconds::zero()) refreshBefore = kDefaultRefreshBefore;
  return std::shared_ptr<JWTTokenManager>(
      new JWTTokenManager(std::move(config), refreshBefore, std::move(options)));
}

}  // namespace internal

std::shared_ptr<JWTTokenManager> JWTTokenManager::NewJWTTokenManager(
    JWTConfig config, std::chrono::nanoseconds refreshBefore) {
  return internal::NewJWTTokenManagerWithOptions(std::move(config), refreshBefore, {});
}

JWTTokenManager::JWTTokenManager(JWTConfig config, std::chrono::nanoseconds refreshBefore,
                                 internal::TokenManagerOptions options)
    : config(std::move(config)), refreshBefore(refreshBefore) {
  mac = std::make_unique<const internal::HmacSha256Key>(this->config.SecretKey);
  if (options.wallClock || options.monotonicClock || options.signer) {
    this->options = std::make_unique<const internal::TokenManagerOptions>(std::move(options));
  }
}

JWTTokenManager::~JWTTokenManager() = default;

std::string JWTTokenManager::cacheKey(const CustomClaims& claims) const {
  std::string key;
  key.reserve(claims.AccessKey.size() + 20 + claims.UserID.size() + claims.AppID.size() +
              claims.AppEnv.size() + claims.SandboxID.size() + 5);
  BuildCacheKey(key, claims);
  return key;
}

Result<std::string> JWTTokenManager::GetToken(const CustomClaims& claims) {
  const auto monotonicNow = [this] {
    return options && options->monotonicClock ? options->monotonicClock()
                                              : std::chrono::steady_clock::now();
  };

  // The same text as cacheKey, built without touching the heap.
  KeyBuffer key;
  BuildCacheKey(key, claims);
  const auto now = monotonicNow();
  {
    std::shared_lock lock(mu);
    if (auto it = cache.find(key.view());
        it != cache.end() && it->second.expiresAt - now > refreshBefore) {
      return {it->second.token, Error()};
    }
  }

  // Absent or due: sign with no lock held, so other identities' look-ups go on.
  auto [token, err] = generate(claims);
  if (err) return {"", err};

  // The expiry counts from the store, taken under the lock, so it never lies
  // before the instant the entry became visible.
  std::unique_lock lock(mu);
  const auto expiresAt = SaturatingAdd(monotonicNow(), config.ExpireTime);
  cache.insert_or_assign(std::string(key.view()), cachedToken{token, expiresAt});
  return {std::move(token), Error()};
}

Result<std::string> JWTTokenManager::generate(const CustomClaims& claims) const {
  if (options && options->signer) return options->signer(claims);
  const auto wallNow =
      options && options->wallClock ? options->wallClock() : std::chrono::system_clock::now();
  // Same steps as GenerateJWTToken, but under the key state prepared once
  // for this manager instead of one prepared per token.
  const JWTClaims payload = internal::MakeJWTClaims(claims, wallNow, config.ExpireTime);
  return {internal::SignJWT(*mac, payload), Error()};
}

void JWTTokenManager::ClearCache() {
  std::unique_lock lock(mu);
  cache.clear();
}

}  // namespace httpclient
