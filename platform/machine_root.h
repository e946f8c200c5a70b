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
// The rule alone, without touching the file system: `configured` ($CORVANE_ROOT) when set and
// not empty, else by `administrator` (effective user id 0) and `home`.
std::string ResolveMachineRoot(const char* configured, bool administrator, const std::string& home);

}  // namespace corvane::platform
