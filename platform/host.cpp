/*
 * Answers questions about the local host through the C library: gethostname for the name, an
 * IPv4-only getaddrinfo for resolution and getcwd for the directory; ComputerName is derived from
 * HostName.
 */
#include "platform/host.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <vector>

namespace corvane::platform {

std::string HostName() {
  char name[HOST_NAME_MAX + 1] = {};
  // The buffer starts zeroed and gethostname gets one byte less than its size, so the last byte
  // stays NUL even when a long name is cut short.
  if (gethostname(name, sizeof name - 1) != 0) return std::string();
  return name;
}

bool ResolveHost(const std::string& name, HostResolution& result) {
  if (name.empty()) return false;
  struct addrinfo hints {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  struct addrinfo* answer = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &answer) != 0 || !answer) return false;
  // Only the first answer is used, and the name asked for stands in when there is no canonical
  // name; on failure result is left untouched.
  result.official_name = answer->ai_canonname ? answer->ai_canonname : name;
  char dotted[INET_ADDRSTRLEN] = {};
  const auto* address = reinterpret_cast<const sockaddr_in*>(answer->ai_addr);
  inet_ntop(AF_INET, &address->sin_addr, dotted, sizeof dotted);
  result.address = dotted;
  freeaddrinfo(answer);
  return true;
}

std::string ComputerName() {
  std::string name = HostName();
  // "build.example.org" gives "build"; with no dot, find returns npos and the whole name is kept.
  return name.substr(0, name.find('.'));
}

std::string CurrentDirectory() {
  std::vector<char> buffer(PATH_MAX + 1);
  if (!getcwd(buffer.data(), buffer.size())) return std::string();
  return buffer.data();
}

}  // namespace corvane::platform
