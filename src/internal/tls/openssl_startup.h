// OpenSSL started for a process that lives a few milliseconds.
#pragma once

namespace zorvanta::tls {

// Starts OpenSSL before libcurl does, as any program starts it (the
// system's configuration file, the error texts that failures quote), but
// without registering its exit-time clean-up: the process is about to end,
// and the kernel frees everything at once. Later start-up calls (libcurl's,
// libssl's) find OpenSSL started. Call first thing in main().
void StartOpenSsl();

}  // namespace zorvanta::tls
