// Turning the provisioning service's answer into the printed result or an
// exit status.
#pragma once

#include <string>
#include <string_view>

namespace zorvanta::cmd::mem0_setup {

// The business status that means the provisioning quota is used up.
inline constexpr std::string_view kQuotaExhausted = "k_qm_2000006";

// Classifies a response by its status and fully read body. On success it
// prints the result and returns; every other outcome ends the process through
// the structured error exit.
void handleProvisionResponse(int status, std::string_view body);

// Writes {"host", "api_key"} indented by two spaces, and a line feed, to
// stdout. When the document cannot be written whole, the run ends with
// status 74 instead.
void outputResult(const std::string& host, const std::string& apiKey);

}  // namespace zorvanta::cmd::mem0_setup
