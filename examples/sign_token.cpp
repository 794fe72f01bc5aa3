// Signs platform tokens, directly and through the per-identity cache.
//   usage: sign_token ACCESS_KEY SECRET
#include <httpclient/jwt.h>
#include <httpclient/token_manager.h>

#include <chrono>
#include <iostream>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: sign_token ACCESS_KEY SECRET\n";
    return 2;
  }
  using namespace std::chrono_literals;
  httpclient::JWTConfig config{argv[1], argv[2], 10min};
  httpclient::CustomClaims claims;
  claims.AccessKey = argv[1];
  claims.TenantID = 7;  // absent and 0 are different claims
  claims.AppID = "demo";

  auto [token, err] = httpclient::GenerateJWTToken(config, claims);
  if (err) {
    std::cerr << err.Text() << "\n";
    return 1;
  }
  std::cout << token << "\n";

  // The cache hands out the same token until 1 minute before it expires.
  auto manager = httpclient::JWTTokenManager::NewJWTTokenManager(config, 1min);
  auto first = manager->GetToken(claims);
  auto second = manager->GetToken(claims);
  if (first.err || second.err) {
    std::cerr << (first.err ? first.err : second.err).Text() << "\n";
    return 1;
  }
  std::cout << (first.value == second.value ? "cached\n" : "not cached\n");
  return 0;
}
