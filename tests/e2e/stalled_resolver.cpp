// Preloaded (LD_PRELOAD) into the tool by a test: a name resolver that never
// answers for names ending in ".stall.test", like a DNS server that drops
// every query; all other names resolve as usual.
#include <dlfcn.h>
#include <netdb.h>
#include <unistd.h>

#include <cstring>

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** res) {
  static constexpr char kSuffix[] = ".stall.test";
  constexpr size_t kSuffixLen = sizeof kSuffix - 1;
  const size_t n = node != nullptr ? std::strlen(node) : 0;
  if (n >= kSuffixLen && std::strcmp(node + n - kSuffixLen, kSuffix) == 0) {
    for (;;) pause();
  }
  using Fn = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
  static const auto real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "getaddrinfo"));
  return real(node, service, hints, res);
}
