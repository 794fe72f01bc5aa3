// The two socket steps a relay between local ports takes: connecting to a
// port on 127.0.0.1 and sending a whole buffer.
#pragma once

#include <string_view>

namespace testsupport {

// A connected socket to 127.0.0.1:`port`, or -1.
int ConnectLoopback(int port);
// Sends all of `data`; false when the peer is gone.
bool SendAll(int fd, std::string_view data);

}  // namespace testsupport
