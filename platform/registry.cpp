/*
 * Implements Registry on a single text file. Reads parse the whole file under a shared flock;
 * writes go through Modify, which parses under an exclusive flock, lets a callback change the
 * document, formats it and replaces the file. Two Shell Folders values are answered from the XDG
 * directories before the file is read. The lock, file text and document are built afresh on every
 * call, so nothing is kept between calls.
 */
#include "platform/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>

#include "platform/machine_root.h"
#include "platform/registry_text.h"

namespace corvane::platform {
namespace {

constexpr const char* kShellFolders = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

// Both hives share one file and are told apart only by this prefix of the section name.
std::string FullPath(Hive hive, const std::string& key) {
  return std::string(hive == Hive::LocalMachine ? "HKEY_LOCAL_MACHINE\\" : "HKEY_CURRENT_USER\\") + key;
}

// Holds a flock on registry.reg.lock for its life: shared for readers, exclusive for writers.
class RegistryLock {
 public:
  explicit RegistryLock(bool exclusive) {
    std::string path = MachinePath("registry.reg.lock");
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // A read-only descriptor can still be flocked, so a reader without write permission still
    // takes the lock.
    if (fd_ < 0) fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return;
    int result;
    do {
      result = flock(fd_, exclusive ? LOCK_EX : LOCK_SH);
    } while (result != 0 && errno == EINTR);
    // When neither open nor flock succeeds, Locked is false: reads then see an empty registry and
    // writes fail. The loop retries a wait interrupted by a signal.
    locked_ = result == 0;
  }
  ~RegistryLock() {
    if (fd_ >= 0) close(fd_);  // closing releases the lock
  }
  RegistryLock(const RegistryLock&) = delete;
  RegistryLock& operator=(const RegistryLock&) = delete;
  bool Locked() const { return locked_; }

 private:
  int fd_ = -1;
  bool locked_ = false;
};

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing file reads as "", which parses as an empty document, so the first write creates the
  // file.
  if (!in) return std::string();
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes or an error other than EINTR stops the loop with false instead of
    // spinning.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Replaces the registry file atomically: a temporary file, flushed to disk, renamed over it.
bool ReplaceFile(const std::string& path, const std::string& data) {
  std::string temporary = path + ".tmp";
  mode_t mode = 0644;
  struct stat info {};
  // The replacement keeps the existing file's permission bits, and gets 0644 on a first write.
  if (stat(path.c_str(), &info) == 0) mode = info.st_mode & 07777;
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, data) && fdatasync(fd) == 0;
  // close runs even when the write failed, so the descriptor is released on every path, and a
  // failed close also counts as failure.
  ok = close(fd) == 0 && ok;
  // Because the data was synced first, the rename exposes either the old or the complete new
  // content; the exclusive lock held by Modify keeps two writers from sharing the fixed ".tmp"
  // name.
  if (ok && rename(temporary.c_str(), path.c_str()) == 0) return true;
  // On any failure the temporary file is removed and registry.reg is left as it was.
  unlink(temporary.c_str());
  return false;
}

RegistryDocument ReadDocument() {
  RegistryLock lock(false);
  if (!lock.Locked()) return RegistryDocument();
  return RegistryDocument::Parse(ReadWholeFile(MachinePath("registry.reg")));
}

// Read, change and rewrite under the exclusive lock. `change` returns false to abandon the write
// (nothing to change); Modify then returns false as well.
bool Modify(const std::function<bool(RegistryDocument&)>& change) {
  RegistryLock lock(true);
  if (!lock.Locked()) return false;
  std::string path = MachinePath("registry.reg");
  std::string before = ReadWholeFile(path);
  RegistryDocument document = RegistryDocument::Parse(before);
  // A callback that returns false leaves the file untouched.
  if (!change(document)) return false;
  std::string after = document.Format();
  // When the formatted text equals the file, nothing is written and the call still succeeds;
  // malformed lines dropped by Parse make the texts differ, so a real change also removes them.
  return after == before || ReplaceFile(path, after);
}

std::string HomeDirectory() {
  const char* home = std::getenv("HOME");
  // An unset HOME gives "", so the paths built from it start at "/", for example "/Desktop".
  return home ? home : "";
}

// The XDG desktop directory: XDG_DESKTOP_DIR of user-dirs.dirs, else $HOME/Desktop.
std::string DesktopDirectory() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string dirs = (config && *config ? std::string(config) : HomeDirectory() + "/.config") + "/user-dirs.dirs";
  std::ifstream in(dirs);
  std::string line;
  while (std::getline(in, line)) {
    const std::string prefix = "XDG_DESKTOP_DIR=\"";
    // Only lines of the form XDG_DESKTOP_DIR="..." count; an empty line fails the compare first,
    // so back() is never reached on it.
    if (line.compare(0, prefix.size(), prefix) != 0 || line.back() != '"') continue;
    std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
    // "$HOME/Bureau" becomes HomeDirectory() + "/Bureau"; a value that is still not absolute is
    // skipped and later lines are tried.
    if (value.compare(0, 5, "$HOME") == 0) value = HomeDirectory() + value.substr(5);
    if (!value.empty() && value[0] == '/') return value;
  }
  return HomeDirectory() + "/Desktop";
}

std::optional<std::string> ShellFolder(Hive hive, const std::string& key, const std::string& name) {
  // Only these two names of this one key under HKEY_CURRENT_USER are produced here; other values,
  // including other Shell Folders names, come from the file.
  if (hive != Hive::CurrentUser || !NamesEqual(key, kShellFolders)) return std::nullopt;
  if (NamesEqual(name, "Programs")) {
    const char* data = std::getenv("XDG_DATA_HOME");
    return (data && *data ? std::string(data) : HomeDirectory() + "/.local/share") + "/applications";
  }
  if (NamesEqual(name, "Desktop")) return DesktopDirectory();
  return std::nullopt;
}

RegistryEntry MakeEntry(const std::string& name, const RegistryValue& value) {
  RegistryEntry entry;
  entry.name = name;
  // RegistryValue has only String and Dword, so entries made here are never Other; both text and
  // number are copied whatever the type.
  entry.kind = value.type == RegistryValue::Type::Dword ? RegistryEntry::Kind::Dword : RegistryEntry::Kind::String;
  entry.text = value.text;
  entry.number = value.number;
  return entry;
}

}  // namespace

std::optional<RegistryValue> Registry::Query(Hive hive, const std::string& key, const std::string& name) {
  // This answer takes precedence over the file, so a value stored there under these names with
  // SetString is written but never read back by Query.
  if (std::optional<std::string> folder = ShellFolder(hive, key, name))
    return RegistryValue{RegistryValue::Type::String, *folder, 0};
  RegistryDocument document = ReadDocument();
  RegistryKey* found = document.FindKey(FullPath(hive, key));
  RegistryEntry* entry = found ? found->Find(name) : nullptr;
  if (!entry) return std::nullopt;
  switch (entry->kind) {
    case RegistryEntry::Kind::String:
      return RegistryValue{RegistryValue::Type::String, entry->text, 0};
    case RegistryEntry::Kind::Dword:
      return RegistryValue{RegistryValue::Type::Dword, std::string(), entry->number};
    case RegistryEntry::Kind::Other:
      // Other entries (hex forms kept verbatim) are not exposed and read as missing.
      break;
  }
  return std::nullopt;
}

std::optional<std::string> Registry::QueryString(Hive hive, const std::string& key, const std::string& name) {
  std::optional<RegistryValue> value = Query(hive, key, name);
  // No conversion between types: a Dword asked for as a string reads as nullopt.
  if (!value || value->type != RegistryValue::Type::String) return std::nullopt;
  return value->text;
}

std::optional<uint32_t> Registry::QueryDword(Hive hive, const std::string& key, const std::string& name) {
  std::optional<RegistryValue> value = Query(hive, key, name);
  if (!value || value->type != RegistryValue::Type::Dword) return std::nullopt;
  return value->number;
}

bool Registry::KeyExists(Hive hive, const std::string& key) {
  // A subkey alone is enough: with only a "...\A\B" section in the file, KeyExists for "...\A" is
  // true.
  return ReadDocument().HasKeyOrBelow(FullPath(hive, key));
}

bool Registry::SetValues(Hive hive, const std::string& key,
                         const std::vector<std::pair<std::string, RegistryValue>>& values, bool create_key) {
  return Modify([&](RegistryDocument& document) {
    std::string path = FullPath(hive, key);
    // With create_key false and the key missing, the callback returns false, so Modify writes
    // nothing and reports false.
    if (!create_key && !document.FindKey(path)) return false;
    RegistryKey& target = document.FindOrAddKey(path);
    // Put matches names without regard to case and keeps the stored case; a name repeated in
    // values ends with its last value.
    for (const auto& [name, value] : values) target.Put(MakeEntry(name, value));
    return true;
  });
}

bool Registry::SetString(Hive hive, const std::string& key, const std::string& name, const std::string& text) {
  return SetValues(hive, key, {{name, RegistryValue{RegistryValue::Type::String, text, 0}}});
}

bool Registry::SetDword(Hive hive, const std::string& key, const std::string& name, uint32_t number) {
  return SetValues(hive, key, {{name, RegistryValue{RegistryValue::Type::Dword, std::string(), number}}});
}

bool Registry::DeleteValue(Hive hive, const std::string& key, const std::string& name) {
  return Modify([&](RegistryDocument& document) {
    RegistryKey* found = document.FindKey(FullPath(hive, key));
    // False when the key or the value is missing, so nothing is written and the call reports
    // false.
    return found && found->Remove(name);
  });
}

bool Registry::DeleteKey(Hive hive, const std::string& key) {
  // False when no key matched, which leaves the file untouched.
  return Modify([&](RegistryDocument& document) { return document.RemoveKeyTree(FullPath(hive, key)); });
}

std::vector<std::string> Registry::ValueNames(Hive hive, const std::string& key) {
  RegistryDocument document = ReadDocument();
  std::vector<std::string> names;
  // The names come in file order, with "" for the default value.
  if (RegistryKey* found = document.FindKey(FullPath(hive, key)))
    for (const RegistryEntry& entry : found->values) names.push_back(entry.name);
  return names;
}

}  // namespace corvane::platform
