// The API client inside a long-running service: several threads share one
// client, each request carries its own identity and deadline, the trace lines
// go to the service's own log, the connection settings come from code rather
// than from the environment, and the token cache is bounded and cleared.
//   usage: service BASE_URL APP_ID TENANT_ID USER...
//   (credentials from ZANTH_AUTHN_ACCESS_KEY and ZANTH_AUTHN_ACCESS_SECRET)
#include <httpclient/api/client.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  if (argc < 5) {
    std::cerr << "usage: service BASE_URL APP_ID TENANT_ID USER...\n";
    return 2;
  }
  const std::string app = argv[2];

  std::mutex log_mu;  // the sink is called from every request's thread
  std::vector<std::string> log;

  httpclient::api::APIClientOptions opts;
  opts.BaseURL = argv[1];
  opts.AppID = app;
  opts.TenantID = std::stoll(argv[3]);
  // The inner API is reached directly, whatever proxy the environment names.
  opts.Transport.HTTPProxy = "";
  opts.Transport.HTTPSProxy = "";
  opts.Transport.MaxIdleConnsPerHost = 4;
  opts.MaxCachedTokens = 10000;  // identities whose tokens are kept
  opts.Log = [&](std::string_view text) {
    std::lock_guard lock(log_mu);
    log.emplace_back(text);
  };
  auto client = httpclient::api::NewAPIClient(opts);

  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int i = 4; i < argc; ++i) {
    threads.emplace_back([&, user = std::string(argv[i])] {
      httpclient::api::RawRequest req;
      req.Method = "POST";
      req.Path = "/v1/app/" + app + "/vantrell/memory/provision";
      auto identity = std::make_shared<httpclient::PlatformClaims>();
      identity->UserID = user;  // signed over the client's app and tenant
      req.PlatformAuth = std::move(identity);
      // The caller's own deadline; cancelling ctx would end the request too.
      const auto ctx = httpclient::Context::Background().WithTimeout(10s);
      auto [resp, err] = client->DoRawRequest(ctx, std::move(req));
      if (err) {
        std::lock_guard lock(log_mu);
        std::cerr << user << ": " << err.Text() << "\n";
        return;
      }
      ok++;
    });
  }
  for (std::thread& t : threads) t.join();

  for (const std::string& line : log) std::cout << "log: " << line;
  const size_t cached = client->HTTP().TokenCacheSize();
  client->HTTP().ClearTokenCache();  // e.g. when the credentials were rotated
  std::cout << ok.load() << " requests ok, " << cached << " identities cached, "
            << client->HTTP().TokenCacheSize() << " after clearing\n";
  return ok.load() == argc - 4 ? 0 : 1;
}
