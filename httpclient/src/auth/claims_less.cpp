// The order of the token cache's map: claim sets compared field by field,
// shorter text first, equal-length text by whole machine words.
//
// A cache hit is a few tens of nanoseconds, and building the cache key text
// for every look-up (escaping included) took more than half of it; comparing
// the claims in place costs a few nanoseconds. The order is not that of the
// key text, but it is a strict total order on claim sets, and two claim sets
// are equivalent in it exactly when their keys are equal.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "httpclient/token_manager.h"

namespace httpclient::internal {
namespace {

template <typename Word>
uint64_t Load(const char* p) {
  Word w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

int Compare(uint64_t a, uint64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Whether two texts of the same length `n` are equal, read as the sequence of
// words that covers them: whole words from the start, then one last word
// ending at the end (overlapping the one before); under eight bytes, the
// first and last word of the widest size that fits. No branch per word: a
// hit compares equal texts only.
inline bool EqualSameLength(const char* a, const char* b, size_t n) {
  if (n >= 8) {
    uint64_t diff = Load<uint64_t>(a + n - 8) ^ Load<uint64_t>(b + n - 8);
    for (size_t i = 0; i + 8 <= n; i += 8) diff |= Load<uint64_t>(a + i) ^ Load<uint64_t>(b + i);
    return diff == 0;
  }
  if (n >= 4) {
    return ((Load<uint32_t>(a) ^ Load<uint32_t>(b)) |
            (Load<uint32_t>(a + n - 4) ^ Load<uint32_t>(b + n - 4))) == 0;
  }
  if (n >= 2) {
    return ((Load<uint16_t>(a) ^ Load<uint16_t>(b)) |
            (Load<uint16_t>(a + n - 2) ^ Load<uint16_t>(b + n - 2))) == 0;
  }
  return n == 0 || *a == *b;
}

// Three-way comparison of two unequal texts of the same length, in the same
// words: lexicographic on that sequence, which is the same for every text of
// that length and covers every byte, so this is a total order.
int OrderSameLength(const char* a, const char* b, size_t n) {
  if (n >= 8) {
    for (size_t i = 0; i + 8 <= n; i += 8) {
      if (int c = Compare(Load<uint64_t>(a + i), Load<uint64_t>(b + i))) return c;
    }
    return Compare(Load<uint64_t>(a + n - 8), Load<uint64_t>(b + n - 8));
  }
  if (n >= 4) {
    if (int c = Compare(Load<uint32_t>(a), Load<uint32_t>(b))) return c;
    return Compare(Load<uint32_t>(a + n - 4), Load<uint32_t>(b + n - 4));
  }
  if (n >= 2) {
    if (int c = Compare(Load<uint16_t>(a), Load<uint16_t>(b))) return c;
    return Compare(Load<uint16_t>(a + n - 2), Load<uint16_t>(b + n - 2));
  }
  return n == 0 ? 0 : Compare(Load<uint8_t>(a), Load<uint8_t>(b));
}

inline int CompareText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  if (EqualSameLength(a.data(), b.data(), a.size())) return 0;
  return OrderSameLength(a.data(), b.data(), a.size());
}

}  // namespace

bool ClaimsLess::operator()(const CustomClaims& a, const CustomClaims& b) const {
  // An absent tenant sorts before every present one, so it never equals 0.
  if (a.TenantID != b.TenantID) return a.TenantID < b.TenantID;
  int c = CompareText(a.AccessKey, b.AccessKey);
  if (c == 0) c = CompareText(a.UserID, b.UserID);
  if (c == 0) c = CompareText(a.AppID, b.AppID);
  if (c == 0) c = CompareText(a.AppEnv, b.AppEnv);
  if (c == 0) c = CompareText(a.SandboxID, b.SandboxID);
  return c < 0;
}

bool ClaimsLess::Same(const CustomClaims& a, const CustomClaims& b) {
  // Sizes first: claim sets that differ mostly differ there.
  const auto sameText = [](std::string_view x, std::string_view y) {
    return x.size() == y.size() && EqualSameLength(x.data(), y.data(), x.size());
  };
  return a.TenantID == b.TenantID && sameText(a.AccessKey, b.AccessKey) &&
         sameText(a.UserID, b.UserID) && sameText(a.AppID, b.AppID) &&
         sameText(a.AppEnv, b.AppEnv) && sameText(a.SandboxID, b.SandboxID);
}

}  // namespace httpclient::internal
