/*
 * Both public functions fill a buffer through FillRandom and spell it with Hex; FillRandom returns
 * only once the buffer is filled, so neither has a failure to report.
 */
#include "random.h"

#include <openssl/rand.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace devserver {
namespace {

void FillRandom(unsigned char* out, size_t n) {
  if (RAND_bytes(out, static_cast<int>(n)) != 1) {
    static const char kMsg[] = "innerapi-devserver: secure random source failed\n";
    (void)!write(2, kMsg, sizeof kMsg - 1);
    std::abort();
  }
}

std::string Hex(const unsigned char* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    s.push_back(kDigits[p[i] >> 4]);
    s.push_back(kDigits[p[i] & 0xf]);
  }
  return s;
}

}  // namespace

std::string RandomHex(size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  FillRandom(buf.data(), buf.size());
  return Hex(buf.data(), buf.size());
}

std::string NewUuid() {
  unsigned char b[16];
  FillRandom(b, sizeof b);
  // The top four bits become 0100, so the 13th hex digit is 4.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
  // The top two bits become 10, so the 17th hex digit is 8, 9, a or b.
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  const std::string h = Hex(b, sizeof b);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
         "-" + h.substr(20);
}

}  // namespace devserver
