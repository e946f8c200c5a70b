// Process settings a long-running server needs on Linux: as many descriptors as the hard limit
// allows (every client connection holds one), and no death by SIGPIPE when a peer goes away
// while the server writes.
#pragma once

namespace corvane::platform {

// Raises RLIMIT_NOFILE to its hard limit and ignores SIGPIPE. Failures are ignored.
void PrepareServerProcess();

}  // namespace corvane::platform
