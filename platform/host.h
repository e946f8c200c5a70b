// The local host as the server and the pipe endpoints see it: its name, its resolution, the
// computer name and the current directory.
#pragma once

#include <string>

namespace corvane::platform {

struct HostResolution {
  std::string official_name;  // the resolver's canonical name
  std::string address;        // dotted text of the first IPv4 address
};

// gethostname; "" when there is none.
std::string HostName();
// IPv4 resolution (getaddrinfo with AI_CANONNAME); false when the name does not resolve.
bool ResolveHost(const std::string& name, HostResolution& result);
// The host name up to its first "."; compared without regard to case by its users.
std::string ComputerName();
// getcwd; "" when it cannot be read.
std::string CurrentDirectory();

}  // namespace corvane::platform
