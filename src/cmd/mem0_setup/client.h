// Building the inner-API client of a run from its configuration.
#pragma once

#include <memory>

#include "httpclient/api/client.h"
#include "internal/config/config.h"

namespace zorvanta::cmd::mem0_setup {

// The API client for `cfg`: its base URL, credentials, app and tenant as the
// token's claims, the canary environment and debug switch; the request limit
// is the API client's default of 30 seconds. The token never carries the
// application environment.
std::unique_ptr<httpclient::api::APIClient> newAPIClient(const config::Config& cfg);

}  // namespace zorvanta::cmd::mem0_setup
