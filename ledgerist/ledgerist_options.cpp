#include "ledgerist/ledgerist_options.h"

#include "platform/registry.h"

namespace corvane::ledgerist {

// Reads both directory options from the local machine registry. If either value is missing or
// empty the result is nullopt, which the window shows as the fatal missing-keys message.
std::optional<LedgeristOptions> LoadLedgeristOptions() {
  using platform::Hive;
  using platform::Registry;
  static const char kKey[] = "Software\\Talbrook\\Corvane Server\\ServiceOptions";
  std::optional<std::string> accounts = Registry::QueryString(Hive::LocalMachine, kKey, "AccountDirectory");
  std::optional<std::string> userInfo = Registry::QueryString(Hive::LocalMachine, kKey, "UserInfoDirectory");
  if (!accounts || !userInfo || accounts->empty() || userInfo->empty()) return std::nullopt;
  return LedgeristOptions{*accounts, *userInfo};
}

}  // namespace corvane::ledgerist
