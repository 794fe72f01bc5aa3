/*
 * Turns the text of a fault plan into a FaultPlan, item by item, rejecting the whole plan at the
 * first bad item.
 */
#include "faults.h"

#include <charconv>

namespace devserver {
namespace {

std::optional<int> ParseInt(std::string_view s, int min, int max) {
  int v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars stops at the first non-digit, so "503x" is caught by the end check.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || v < min || v > max) {
    return std::nullopt;
  }
  return v;
}

}  // namespace

std::optional<FaultPlan> ParseFaultPlan(std::string_view plan) {
  FaultPlan f;
  bool any = false;
  while (!plan.empty()) {
    const size_t comma = plan.find(',');
    const std::string_view item = plan.substr(0, comma);
    plan = comma == std::string_view::npos ? std::string_view() : plan.substr(comma + 1);
    // Empty items are skipped, but a plan of nothing else, such as ",", is rejected below.
    if (item.empty()) continue;
    any = true;
    if (item == "truncate") {
      f.truncate = true;
    } else if (item == "not-json") {
      f.not_json = true;
    } else if (item.substr(0, 7) == "status=") {
      // "status=503,delay=200" gives status 503, then 200 ms; a repeated item overrides the
      // earlier one.
      f.status = ParseInt(item.substr(7), 100, 599);
      if (!f.status) return std::nullopt;
    } else if (item.substr(0, 6) == "delay=") {
      const auto ms = ParseInt(item.substr(6), 0, 60000);
      if (!ms) return std::nullopt;
      f.delay = std::chrono::milliseconds(*ms);
    } else {
      return std::nullopt;
    }
  }
  if (!any) return std::nullopt;
  return f;
}

}  // namespace devserver
