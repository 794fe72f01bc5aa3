// Cost of one token, three ways, and of a token-cache hit:
//   GenerateJWTToken           our signer as the public API offers it (keys HMAC per call)
//   TokenManagerSign           the cache's signing path (signs and stores)
//   LibJWT                     the same claims signed by libjwt, the peer
//   BareHmacFloor              HMAC-SHA256 alone over a signing input of the same length
//                              with a reused, pre-keyed EVP_MAC context
//   BareHmacKeyedPerCall       HMAC over the same input through OpenSSL's one-shot
//                              EVP_Q_mac, keyed afresh each time as a stateless
//                              signer must (the call our signer makes)
//   GetTokenHit/threads:1,2    a fresh cached token handed out
//   CacheBytesPerIdentity      heap bytes the cache holds per identity (the counter
//                              bytes_per_identity), 100,000 identities stored
//
//   build/bench/token_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <jwt.h>
#include <malloc.h>
#include <openssl/evp.h>
#include <sys/random.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

#include "httpclient/jwt.h"
#include "httpclient/token_manager.h"

namespace {

using namespace std::chrono_literals;

const std::string kSecret = "bench-secret-0123456789abcdef0123456789abcdef";
const httpclient::CustomClaims kClaims{"AK-1029384756", 1001,   "user-42",
                                       "app-7",         "prod", "sandbox-3"};

void GenerateJWTToken(benchmark::State& state) {
  const httpclient::JWTConfig config{"", kSecret, 30min};
  for (auto _ : state) {
    auto r = httpclient::GenerateJWTToken(config, kClaims);
    benchmark::DoNotOptimize(r.value.data());
  }
}
BENCHMARK(GenerateJWTToken);

void TokenManagerSign(benchmark::State& state) {
  // A margin as long as the lifetime makes every call sign (and store).
  auto m = httpclient::JWTTokenManager::NewJWTTokenManager({"", kSecret, 30min}, 30min);
  for (auto _ : state) {
    auto r = m->GetToken(kClaims);
    benchmark::DoNotOptimize(r.value.data());
  }
}
BENCHMARK(TokenManagerSign);

// A version-4 UUID from 16 bytes of getrandom(2), as our signer makes the
// jti: the peer does the same work.
std::string RandomUUID() {
  unsigned char b[16];
  if (getrandom(b, sizeof b, 0) != static_cast<ssize_t>(sizeof b)) std::abort();
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0xF]);
  }
  return out;
}

void LibJWT(benchmark::State& state) {
  const auto* key = reinterpret_cast<const unsigned char*>(kSecret.data());
  const int keyLen = static_cast<int>(kSecret.size());
  for (auto _ : state) {
    // Same work as ours: read the clock, make a random jti, add every claim, sign.
    const long iat = static_cast<long>(std::time(nullptr));
    const std::string jti = RandomUUID();
    jwt_t* jwt = nullptr;
    jwt_new(&jwt);
    jwt_add_grant(jwt, "access_key", kClaims.AccessKey.c_str());
    jwt_add_grant_int(jwt, "tenant_id", *kClaims.TenantID);
    jwt_add_grant(jwt, "user_id", kClaims.UserID.c_str());
    jwt_add_grant(jwt, "app_id", kClaims.AppID.c_str());
    jwt_add_grant(jwt, "app_env", kClaims.AppEnv.c_str());
    jwt_add_grant(jwt, "sandbox_id", kClaims.SandboxID.c_str());
    jwt_add_grant(jwt, "iss", kClaims.AccessKey.c_str());
    jwt_add_grant_int(jwt, "iat", iat);
    jwt_add_grant_int(jwt, "nbf", iat);
    jwt_add_grant_int(jwt, "exp", iat + 1800);
    jwt_add_grant(jwt, "jti", jti.c_str());
    jwt_set_alg(jwt, JWT_ALG_HS256, key, keyLen);
    char* token = jwt_encode_str(jwt);
    benchmark::DoNotOptimize(token);
    free(token);  // libjwt 1.x hands out malloc()ed text
    jwt_free(jwt);
  }
}
BENCHMARK(LibJWT);

void BareHmacFloor(benchmark::State& state) {
  // The signing input of a real token for the same claims: same length.
  const std::string token = httpclient::GenerateJWTToken({"", kSecret, 30min}, kClaims).value;
  const std::string input = token.substr(0, token.rfind('.'));
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  char digestName[] = "SHA256";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digestName, 0),
                               OSSL_PARAM_construct_end()};
  EVP_MAC_init(ctx, reinterpret_cast<const unsigned char*>(kSecret.data()), kSecret.size(), params);
  unsigned char out[32];
  size_t len = 0;
  for (auto _ : state) {
    EVP_MAC_init(ctx, nullptr, 0, nullptr);  // restart under the same key
    EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(input.data()), input.size());
    EVP_MAC_final(ctx, out, &len, sizeof out);
    benchmark::DoNotOptimize(out);
  }
  state.counters["input_bytes"] = static_cast<double>(input.size());
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
}
BENCHMARK(BareHmacFloor);

void BareHmacKeyedPerCall(benchmark::State& state) {
  const std::string token = httpclient::GenerateJWTToken({"", kSecret, 30min}, kClaims).value;
  const std::string input = token.substr(0, token.rfind('.'));
  unsigned char digest[32];
  size_t len = 0;
  for (auto _ : state) {
    EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, kSecret.data(), kSecret.size(),
              reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest,
              sizeof digest, &len);
    benchmark::DoNotOptimize(digest);
  }
}
BENCHMARK(BareHmacKeyedPerCall);

std::shared_ptr<httpclient::JWTTokenManager> HitManager() {
  static const auto m = [] {
    auto manager = httpclient::JWTTokenManager::NewJWTTokenManager({"", kSecret, 30min}, 5min);
    (void)manager->GetToken(kClaims);  // only fills the cache the benchmark hits
    return manager;
  }();
  return m;
}

void GetTokenHit(benchmark::State& state) {
  const auto m = HitManager();
  for (auto _ : state) {
    auto r = m->GetToken(kClaims);
    benchmark::DoNotOptimize(r.value.data());
  }
}
BENCHMARK(GetTokenHit)->Threads(1)->Threads(2)->UseRealTime();

// What a long-running service pays per identity it signs for: the heap in use
// after storing this many distinct identities, less the heap before.
void CacheBytesPerIdentity(benchmark::State& state) {
  constexpr int kIdentities = 100000;
  for (auto _ : state) {
    const size_t before = mallinfo2().uordblks;
    auto m = httpclient::JWTTokenManager::NewJWTTokenManager({"", kSecret, 30min}, 5min);
    httpclient::CustomClaims claims = kClaims;
    for (int i = 0; i < kIdentities; ++i) {
      claims.UserID = "user-" + std::to_string(i);
      benchmark::DoNotOptimize(m->GetToken(claims).value.data());
    }
    const size_t after = mallinfo2().uordblks;
    state.counters["bytes_per_identity"] =
        static_cast<double>(after - before) / static_cast<double>(kIdentities);
  }
}
BENCHMARK(CacheBytesPerIdentity)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
