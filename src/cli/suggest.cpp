#include "cli/suggest.h"

#include <algorithm>
#include <numeric>
#include <vector>

namespace zorvanta::cli {

size_t EditDistance(std::string_view a, std::string_view b) {
  // Two rows of the usual table are enough; memory stays linear even for the
  // very long words an argument vector may hold.
  std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
  std::iota(prev.begin(), prev.end(), size_t{0});
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      cur[j] =
          a[i - 1] == b[j - 1] ? prev[j - 1] : 1 + std::min({prev[j], cur[j - 1], prev[j - 1]});
    }
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

}  // namespace zorvanta::cli
