/*
 * Decides where the machine root lives and creates it. MachinePath calls MachineRoot on every use,
 * so the environment and user id are read again and the mkdir calls repeated each time.
 */
#include "platform/machine_root.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace corvane::platform {
namespace {

// mkdir -p for one path; existing directories are left as they are.
void MakeDirectories(const std::string& path, mode_t mode) {
  if (path.empty()) return;
  // The search starts at index 1 to skip the leading "/": "/var/lib/corvane" makes "/var" and
  // "/var/lib" with 0755 and only the last part with mode; errors such as EEXIST are ignored.
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
    mkdir(path.substr(0, slash).c_str(), 0755);
  mkdir(path.c_str(), mode);
}

std::string HomeDirectory() {
  const char* home = std::getenv("HOME");
  // An empty HOME counts as unset; the password entry comes next, then "/tmp".
  if (home && *home) return home;
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return "/tmp";
}

}  // namespace

std::string ResolveMachineRoot(const char* configured, bool administrator, const std::string& home) {
  // Trailing slashes are dropped below, but a lone "/" stays because the size must remain above 1:
  // "/srv/corvane//" becomes "/srv/corvane".
  std::string root;
  if (configured && *configured)
    root = configured;
  else if (administrator)
    root = "/var/lib/corvane";
  else
    root = home + "/.local/state/corvane";
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

std::string MachineRoot() {
  std::string root = ResolveMachineRoot(std::getenv("CORVANE_ROOT"), geteuid() == 0, HomeDirectory());
  MakeDirectories(root, 0755);
  // The pipe sockets are for administrators only: owner and group, never the world.
  mkdir((root + "/pipes").c_str(), 0770);
  // locks/ holds the NamedMutex lock files.
  mkdir((root + "/locks").c_str(), 0755);
  return root;
}

std::string MachinePath(const std::string& relative) { return MachineRoot() + "/" + relative; }

}  // namespace corvane::platform
