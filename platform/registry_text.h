// The REGEDIT4 text form of the registry file, parsed into keys and values and formatted back.
// Reading is lenient: blank lines, ';' comments and CR LF endings are accepted, malformed lines
// are dropped one by one, and values of types this layer does not use ("hex:", "hex(2):" ...)
// are kept verbatim so a rewrite never loses them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::platform {

struct RegistryEntry {
  enum class Kind { String, Dword, Other };
  std::string name;  // "" is the key's default value ("@")
  Kind kind = Kind::String;
  std::string text;     // String: the bytes, without terminator
  uint32_t number = 0;  // Dword
  std::string raw;      // Other: the text after "=", continuation lines joined
};

struct RegistryKey {
  std::string path;  // full path with the hive, e.g. "HKEY_LOCAL_MACHINE\Software\..."
  std::vector<RegistryEntry> values;

  RegistryEntry* Find(std::string_view name);
  // Replaces the value of that name (keeping the case first written) or appends it.
  void Put(RegistryEntry entry);
  bool Remove(std::string_view name);
};

class RegistryDocument {
 public:
  static RegistryDocument Parse(std::string_view text);
  std::string Format() const;

  RegistryKey* FindKey(std::string_view path);
  RegistryKey& FindOrAddKey(std::string_view path);
  // True when the key or a key below it exists.
  bool HasKeyOrBelow(std::string_view path) const;
  // Removes the key and every key below it; false when none existed.
  bool RemoveKeyTree(std::string_view path);

  std::vector<RegistryKey> keys;  // in file order
};

// ASCII case-insensitive equality, as key and value names compare.
bool NamesEqual(std::string_view a, std::string_view b);

}  // namespace corvane::platform
