// The standard streams as the process found them.
#pragma once

namespace zorvanta::stdio {

// Gives each of descriptors 0, 1 and 2 that is closed a stand-in: the read
// end of a pipe with no writer, which reads as empty and refuses writes. Run
// first thing in main, so that no socket, pipe or file the tool opens later
// takes a standard stream's number: a result written to a closed standard
// output then fails instead of landing in the tool's own connection.
void ReserveStandardDescriptors();

}  // namespace zorvanta::stdio
