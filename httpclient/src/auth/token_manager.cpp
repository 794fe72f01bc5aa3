/*
 * Hands out signed tokens from a cache keyed by claims, signing a new one when the entry is
 * missing or close to expiry. GetToken builds the key and passes it to AppendToken, which looks up
 * under the shared lock, signs with no lock held, then stores under the exclusive lock. The map
 * owns the entries, while a list of pointers to its keys records the order of storing, so the two
 * must change together under the same lock.
 */
#include "httpclient/token_manager.h"

#include <utility>

#include "auth/claims.h"
#include "auth/signer.h"
#include "auth/token_cache.h"

namespace httpclient {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::nanoseconds kDefaultRefreshBefore = 5min;

// now + d without overflowing for absurdly long lifetimes.
std::chrono::steady_clock::time_point SaturatingAdd(std::chrono::steady_clock::time_point now,
                                                    std::chrono::nanoseconds d) {
  using tp = std::chrono::steady_clock::time_point;
  // Comparing with the room left avoids computing now + d, the sum that could overflow.
  if (d > tp::max() - now) return tp::max();
  return now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
}

}  // namespace

namespace internal {

std::shared_ptr<JWTTokenManager> NewJWTTokenManagerWithOptions(
    JWTConfig config, std::chrono::nanoseconds refreshBefore, TokenManagerOptions options,
    size_t maxEntries) {
  // Only zero or less is replaced here. A positive 500ms stays as the life of the cache entry,
  // though MakeJWTClaims truncates it to 0 seconds and gives the token itself 1800.
  if (config.ExpireTime <= std::chrono::nanoseconds::zero()) {
    config.ExpireTime = kDefaultTokenLifetime;
  }
  if (refreshBefore <= std::chrono::nanoseconds::zero()) refreshBefore = kDefaultRefreshBefore;
  auto cache = std::make_unique<TokenCache>(std::move(config), refreshBefore, maxEntries,
                                            std::move(options));
  return std::shared_ptr<JWTTokenManager>(new JWTTokenManager(std::move(cache)));
}

std::chrono::steady_clock::time_point TokenCache::MonotonicNow() const {
  return options.monotonicClock ? options.monotonicClock() : std::chrono::steady_clock::now();
}

Result<std::string> TokenCache::Generate(const CustomClaims& claims) const {
  if (options.signer) return options.signer(claims);
  const auto wallNow = options.wallClock ? options.wallClock() : WallClockSeconds();
  // Same steps as GenerateJWTToken, with the wall clock a test may replace.
  const auto payload = MakeJWTClaims(claims, wallNow, config.ExpireTime);
  if (payload.err) return {"", payload.err};
  return SignJWT(config.SecretKey, payload.value);
}

const cachedToken* TokenCache::Find(const std::string& key) const {
  const auto it = cache.find(key);
  return it == cache.end() ? nullptr : &it->second.entry;
}

void TokenCache::Store(std::string key, std::string token,
                       std::chrono::steady_clock::time_point now) {
  auto [it, inserted] = cache.try_emplace(std::move(key));
  if (inserted) {
    // A map node never moves, so the key's address stays good until its entry is erased.
    it->second.stored = byAge.insert(byAge.end(), &it->first);
  } else {
    // Splicing relinks the same list node, so the iterator kept in the slot stays valid.
    byAge.splice(byAge.end(), byAge, it->second.stored);
  }
  it->second.entry = cachedToken{std::move(token), SaturatingAdd(now, config.ExpireTime)};

  // The oldest entries first: expired ones, then any beyond the limit. The
  // entry just stored is the newest, so it stays.
  while (byAge.size() > 1) {
    const auto oldest = cache.find(*byAge.front());
    const bool over = maxEntries > 0 && cache.size() > maxEntries;
    // Expiry order follows list order, so the first entry worth keeping ends the scan. With a
    // limit of 2 and three live entries, one is dropped and the next pass stops here.
    if (!over && oldest->second.entry.expiresAt > now) break;
    byAge.pop_front();
    cache.erase(oldest);
  }
}

}  // namespace internal

std::shared_ptr<JWTTokenManager> JWTTokenManager::NewJWTTokenManager(
    JWTConfig config, std::chrono::nanoseconds refreshBefore, size_t maxEntries) {
  return internal::NewJWTTokenManagerWithOptions(std::move(config), refreshBefore, {}, maxEntries);
}

JWTTokenManager::JWTTokenManager(std::unique_ptr<internal::TokenCache> cache)
    : cache_(std::move(cache)) {}

JWTTokenManager::~JWTTokenManager() = default;

Result<std::string> JWTTokenManager::GetToken(const CustomClaims& claims) {
  Result<std::string> out;
  out.err = internal::AppendToken(*this, claims, internal::cacheKey(claims), &out.value);
  return out;
}

// `key` must be cacheKey(claims), or a token could be served for other claims. On failure `out` is
// left as it was. Threads that miss together each sign, and the last store wins.
Error internal::AppendToken(JWTTokenManager& tokens, const CustomClaims& claims,
                            const std::string& key, std::string* out) {
  TokenCache& c = *tokens.cache_;
  const auto now = c.MonotonicNow();
  {
    ReaderMutexLock lock(c.mu);
    // With a 30 minute lifetime and a 5 minute margin, an entry is served until 25 minutes after
    // its store; at exactly 25 it is signed anew.
    if (const cachedToken* entry = c.Find(key);
        entry != nullptr && entry->expiresAt - now > c.refreshBefore) {
      out->append(entry->token);
      return Error();
    }
  }

  // Absent or due: sign with no lock held, so other identities' look-ups go on.
  auto [token, err] = c.Generate(claims);
  if (err) return err;
  out->append(token);

  // The expiry counts from the store, taken under the lock, so it never lies
  // before the instant the entry became visible.
  WriterMutexLock lock(c.mu);
  c.Store(key, std::move(token), c.MonotonicNow());
  return Error();
}

void JWTTokenManager::ClearCache() {
  internal::WriterMutexLock lock(cache_->mu);
  // The list points at keys inside the map, so both are emptied under one lock. A call still
  // signing at this moment stores its token afterwards.
  cache_->byAge.clear();
  cache_->cache.clear();
}

size_t JWTTokenManager::CacheSize() const {
  internal::ReaderMutexLock lock(cache_->mu);
  // Expired entries count too, until a later store drops them.
  return cache_->cache.size();
}

}  // namespace httpclient
