#include "httpclient/token_manager.h"

#include <mutex>
#include <utility>

#include "auth/claims.h"
#include "auth/signer.h"
#include "auth/token_manager_options.h"

namespace httpclient {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::nanoseconds kDefaultRefreshBefore = 5min;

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
    JWTConfig config, std::chrono::nanoseconds refreshBefore, TokenManagerOptions options,
    size_t maxEntries) {
  if (config.ExpireTime <= std::chrono::nanoseconds::zero()) {
    config.ExpireTime = kDefaultTokenLifetime;
  }
  if (refreshBefore <= std::chrono::nanoseconds::zero()) refreshBefore = kDefaultRefreshBefore;
  return std::shared_ptr<JWTTokenManager>(
      new JWTTokenManager(std::move(config), refreshBefore, std::move(options), maxEntries));
}

}  // namespace internal

std::shared_ptr<JWTTokenManager> JWTTokenManager::NewJWTTokenManager(
    JWTConfig config, std::chrono::nanoseconds refreshBefore, size_t maxEntries) {
  return internal::NewJWTTokenManagerWithOptions(std::move(config), refreshBefore, {},
                                                 maxEntries);
}

JWTTokenManager::JWTTokenManager(JWTConfig config, std::chrono::nanoseconds refreshBefore,
                                 internal::TokenManagerOptions options, size_t maxEntries)
    : config(std::move(config)), refreshBefore(refreshBefore), maxEntries(maxEntries) {
  if (options.wallClock || options.monotonicClock || options.signer) {
    this->options = std::make_unique<const internal::TokenManagerOptions>(std::move(options));
  }
}

JWTTokenManager::~JWTTokenManager() = default;

std::string JWTTokenManager::cacheKey(const CustomClaims& claims) const {
  return internal::cacheKey(claims);
}

Result<std::string> JWTTokenManager::GetToken(const CustomClaims& claims) {
  const auto monotonicNow = [this] {
    return options && options->monotonicClock ? options->monotonicClock()
                                              : std::chrono::steady_clock::now();
  };

  std::string key = cacheKey(claims);
  const auto now = monotonicNow();
  {
    std::shared_lock lock(mu);
    if (auto it = cache.find(key);
        it != cache.end() && it->second.entry.expiresAt - now > refreshBefore) {
      return {it->second.entry.token, Error()};
    }
  }

  // Absent or due: sign with no lock held, so other identities' look-ups go on.
  auto [token, err] = generate(claims);
  if (err) return {"", err};

  // The expiry counts from the store, taken under the lock, so it never lies
  // before the instant the entry became visible.
  std::unique_lock lock(mu);
  store(std::move(key), token, monotonicNow());
  return {std::move(token), Error()};
}

void JWTTokenManager::store(std::string key, std::string token,
                            std::chrono::steady_clock::time_point now) {
  auto [it, inserted] = cache.try_emplace(std::move(key));
  if (inserted) {
    it->second.stored = byAge.insert(byAge.end(), &it->first);
  } else {
    byAge.splice(byAge.end(), byAge, it->second.stored);
  }
  it->second.entry = cachedToken{std::move(token), SaturatingAdd(now, config.ExpireTime)};

  // The oldest entries first: expired ones, then any beyond the limit. The
  // entry just stored is the newest, so it stays.
  while (byAge.size() > 1) {
    const auto oldest = cache.find(*byAge.front());
    const bool over = maxEntries > 0 && cache.size() > maxEntries;
    if (!over && oldest->second.entry.expiresAt > now) break;
    byAge.pop_front();
    cache.erase(oldest);
  }
}

Result<std::string> JWTTokenManager::generate(const CustomClaims& claims) const {
  if (options && options->signer) return options->signer(claims);
  const auto wallNow =
      options && options->wallClock ? options->wallClock() : internal::WallClockSeconds();
  // Same steps as GenerateJWTToken, with the wall clock a test may replace.
  const auto payload = internal::MakeJWTClaims(claims, wallNow, config.ExpireTime);
  if (payload.err) return {"", payload.err};
  return internal::SignJWT(config.SecretKey, payload.value);
}

void JWTTokenManager::ClearCache() {
  std::unique_lock lock(mu);
  byAge.clear();
  cache.clear();
}

size_t JWTTokenManager::CacheSize() const {
  std::shared_lock lock(mu);
  return cache.size();
}

}  // namespace httpclient
