// The provisioning result as the service returns it and as the tool prints it.
#pragma once

#include <string>

namespace zorvanta::types {

// Decoded from the service's answer ("projectID", "apiKey", "host").
struct ProvisionData {
  std::string ProjectID;
  std::string APIKey;  // success requires it to be non-empty
  std::string Host;    // may be empty
};

// Printed on success as {"host", "api_key"}; both members always written.
struct GetCredentialsResult {
  std::string Host;
  std::string APIKey;
};

}  // namespace zorvanta::types
