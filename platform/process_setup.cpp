/*
 * The soft descriptor limit is raised only when below the hard limit; with SIGPIPE ignored, writes
 * to a closed peer fail with EPIPE instead.
 */
#include "platform/process_setup.h"

#include <signal.h>
#include <sys/resource.h>

namespace corvane::platform {

void PrepareServerProcess() {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  signal(SIGPIPE, SIG_IGN);
}

}  // namespace corvane::platform
