// The registry: <machine root>/registry.reg in REGEDIT4 text form. Every change rewrites the
// whole file through a temporary file and a rename under an exclusive flock on
// registry.reg.lock; reads take the lock shared. Key and value names match without regard to
// ASCII case and keep the case first written. Key paths are written with "\" as on Windows,
// for example "Software\\Talbrook\\Corvane Server\\ServiceOptions". HKEY_CURRENT_USER keys are
// kept in the same file under "[HKEY_CURRENT_USER\...]", except that the Explorer "Shell Folders"
// values "Programs" and "Desktop" are answered from the XDG user directories.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvane::platform {

enum class Hive { LocalMachine, CurrentUser };

struct RegistryValue {
  enum class Type { String, Dword };
  Type type = Type::String;
  std::string text;     // String: the bytes, without terminator
  uint32_t number = 0;  // Dword
};

class Registry {
 public:
  // Values read from the file; nullopt when the key or value is missing, the file is missing
  // or unreadable, or the value has another type.
  static std::optional<std::string> QueryString(Hive hive, const std::string& key, const std::string& name);
  static std::optional<uint32_t> QueryDword(Hive hive, const std::string& key, const std::string& name);
  static std::optional<RegistryValue> Query(Hive hive, const std::string& key, const std::string& name);
  static bool KeyExists(Hive hive, const std::string& key);

  // Each call is one atomic rewrite of the whole file; the key is created when missing.
  // Malformed lines of an existing file are dropped, every well-formed key and value is kept.
  static bool SetString(Hive hive, const std::string& key, const std::string& name, const std::string& text);
  static bool SetDword(Hive hive, const std::string& key, const std::string& name, uint32_t number);
  // Several values of one key in one atomic rewrite, in the order given. With create_key false
  // nothing is written and the result is false when the key does not exist (an "open", not a
  // "create").
  static bool SetValues(Hive hive, const std::string& key,
                        const std::vector<std::pair<std::string, RegistryValue>>& values, bool create_key = true);
  static bool DeleteValue(Hive hive, const std::string& key, const std::string& name);
  // Deletes the key and every key below it.
  static bool DeleteKey(Hive hive, const std::string& key);
  static std::vector<std::string> ValueNames(Hive hive, const std::string& key);
};

}  // namespace corvane::platform
