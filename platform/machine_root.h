// The machine root: the directory that stands in for the system's registry, event log, named
// pipes and named mutexes. $CORVANE_ROOT, else /var/lib/corvane for root and
// $HOME/.local/state/corvane for anyone else; created on first use.
#pragma once

#include <string>

namespace corvane::platform {

// The root directory, without a trailing "/". Created (with pipes/ and locks/) when missing.
std::string MachineRoot();
// MachineRoot() + "/" + relative.
std::string MachinePath(const std::string& relative);

}  // namespace corvane::platform
