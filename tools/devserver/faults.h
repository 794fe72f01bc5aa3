// Test-only faults: a request can ask the dev server to misbehave the way a
// broken platform might, so the tool's handling of each failure can be tested
// end to end. They are honoured only when the server runs with --test-faults.
//
// A fault plan is a comma-separated list of items:
//   status=NNN   answer with HTTP status NNN (100..599) instead of provisioning
//   delay=MS     wait MS milliseconds (0..60000) before answering
//   truncate     declare a longer Content-Length than is sent, then close
//   not-json     send a body that is not JSON
// A plan with only a delay delays the normal answer; any other item replaces
// the answer (status 200 unless status= says otherwise) and skips both
// authentication and provisioning.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace devserver {

struct FaultPlan {
  std::optional<int> status;
  std::chrono::milliseconds delay{0};
  bool truncate = false;
  bool not_json = false;

  // True when the normal answer is replaced.
  bool ReplacesAnswer() const { return status.has_value() || truncate || not_json; }
};

// Parses `plan`; returns nothing for an unknown item or a value out of range.
std::optional<FaultPlan> ParseFaultPlan(std::string_view plan);

}  // namespace devserver
