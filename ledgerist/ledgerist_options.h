// The two directory options Ledgerist works under, read once at start from the server's
// ServiceOptions key. Both are prefixes ending with "/" to which relative paths are appended.
#pragma once

#include <optional>
#include <string>

namespace corvane::ledgerist {

struct LedgeristOptions {
  std::string accountDirectory;   // AccountDirectory: account files
  std::string userInfoDirectory;  // UserInfoDirectory: status texts and pages
};

// Both values from HKEY_LOCAL_MACHINE "Software\Talbrook\Corvane Server\ServiceOptions";
// nullopt when the key is missing or either value is missing or empty.
std::optional<LedgeristOptions> LoadLedgeristOptions();

}  // namespace corvane::ledgerist
