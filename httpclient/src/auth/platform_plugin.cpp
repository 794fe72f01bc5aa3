#include "httpclient/client.h"

namespace httpclient {

// Placeholder until the platform authentication plug-in lands.
void HttpClient::registerPlatformPlugin(const PlatformConfig&) {}

}  // namespace httpclient
