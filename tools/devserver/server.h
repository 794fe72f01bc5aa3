// The substitute inner-API service: an HTTP(S) server that authenticates each
// provisioning request and answers it from the store in the platform's
// envelope {"status_code","error_msg","data":{"projectID","apiKey","host"}}.
#pragma once

#include "options.h"

namespace devserver {

// Opens the store, listens as `options` say, prints "listening on URL" on
// stdout and serves until SIGINT or SIGTERM. Returns the process exit status.
int RunServe(const ServeOptions& options);

}  // namespace devserver
