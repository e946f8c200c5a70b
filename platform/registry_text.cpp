/*
 * Converts between REGEDIT4 text and RegistryDocument. Parse walks the text line by line and
 * remembers the key of the current section; each value line, with hex continuations joined, goes
 * through ParseValueLine and RegistryKey::Put, so a name repeated in one key keeps its last value.
 * Format writes the keys in vector order and picks a quoted string, a hex(1) byte list or a dword
 * for each entry, copying Other entries verbatim. Every name comparison goes through NamesEqual,
 * which folds only ASCII case.
 */
#include "platform/registry_text.h"

#include <cstdio>

namespace corvane::platform {
namespace {

// Only A-Z are folded; other bytes, UTF-8 included, must match exactly.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && NamesEqual(text.substr(0, prefix.size()), prefix);
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = Lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A quoted text starting at s[pos] == '"', with \\ and \" escapes; pos ends after the closing
// quote. False when the text is not closed.
bool ParseQuoted(std::string_view s, size_t& pos, std::string& out) {
  out.clear();
  for (++pos; pos < s.size(); ++pos) {
    char c = s[pos];
    if (c == '"') {
      ++pos;
      return true;
    }
    if (c == '\\' && pos + 1 < s.size() && (s[pos + 1] == '\\' || s[pos + 1] == '"')) c = s[++pos];
    out += c;
  }
  return false;
}

bool ParseDword(std::string_view digits, uint32_t& out) {
  digits = TrimBlanks(digits);
  // At most eight hex digits, so the value always fits 32 bits: "ffffffff" is 4294967295, and
  // "100000000" is rejected rather than overflowing.
  if (digits.empty() || digits.size() > 8) return false;
  out = 0;
  for (char c : digits) {
    int d = HexDigit(c);
    if (d < 0) return false;
    out = out * 16 + static_cast<uint32_t>(d);
  }
  return true;
}

// "41,42,00": the bytes up to the first NUL become the text.
bool ParseHexString(std::string_view list, std::string& out) {
  out.clear();
  list = TrimBlanks(list);
  bool terminated = false;
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view item = TrimBlanks(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    // Each item is one or two hex digits; an empty item, as in "41,,42", rejects the whole list,
    // while a single trailing comma in "41," simply ends it.
    if (item.empty() || item.size() > 2) return false;
    int value = 0;
    for (char c : item) {
      int d = HexDigit(c);
      if (d < 0) return false;
      value = value * 16 + d;
    }
    // Bytes after the first 00 are still checked but dropped: "41,00,42" gives "A".
    if (value == 0) terminated = true;
    if (!terminated) out += static_cast<char>(value);
  }
  return true;
}

// One value line (continuations already joined) into an entry; false when malformed.
bool ParseValueLine(std::string_view line, RegistryEntry& entry) {
  size_t pos = 0;
  // Callers pass only non-empty lines, so line[0] exists.
  if (line[0] == '@') {
    entry.name.clear();
    pos = 1;
  } else if (!ParseQuoted(line, pos, entry.name)) {
    return false;
  }
  std::string_view rest = TrimBlanks(line.substr(pos));
  if (rest.empty() || rest[0] != '=') return false;
  rest = TrimBlanks(rest.substr(1));
  if (rest.empty()) return false;

  if (rest[0] == '"') {
    size_t end = 0;
    // Anything but blanks after the closing quote makes the line malformed.
    if (!ParseQuoted(rest, end, entry.text) || !TrimBlanks(rest.substr(end)).empty()) return false;
    entry.kind = RegistryEntry::Kind::String;
    return true;
  }
  if (StartsWithNoCase(rest, "dword:")) {
    entry.kind = RegistryEntry::Kind::Dword;
    // The kind is set even when the digits fail; the false result then discards the entry.
    return ParseDword(rest.substr(6), entry.number);
  }
  if (StartsWithNoCase(rest, "hex(1):")) {
    entry.kind = RegistryEntry::Kind::String;
    return ParseHexString(rest.substr(7), entry.text);
  }
  // Other hex types keep their whole text, prefix included, in raw once the byte list checks out,
  // so Format writes them back unchanged.
  if (StartsWithNoCase(rest, "hex:") || StartsWithNoCase(rest, "hex(")) {
    size_t colon = rest.find(':');
    std::string ignored;
    if (colon == std::string_view::npos || !ParseHexString(rest.substr(colon + 1), ignored)) return false;
    entry.kind = RegistryEntry::Kind::Other;
    entry.raw = std::string(rest);
    return true;
  }
  return false;
}

// True when the value part of a value line is one of the "hex" forms.
bool IsHexValue(std::string_view line) {
  size_t pos = 0;
  std::string name;
  if (line[0] == '@')
    pos = 1;
  else if (!ParseQuoted(line, pos, name))
    return false;
  std::string_view rest = TrimBlanks(line.substr(pos));
  // Only a value that starts with "hex" can continue on the next line; a quoted string ending in a
  // backslash is never joined.
  return !rest.empty() && rest[0] == '=' && StartsWithNoCase(TrimBlanks(rest.substr(1)), "hex");
}

std::string QuoteName(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + '"';
}

bool Printable(const std::string& text) {
  for (unsigned char c : text)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

void FormatEntry(const RegistryEntry& entry, std::string& out) {
  out += entry.name.empty() ? std::string("@") : QuoteName(entry.name);
  out += '=';
  switch (entry.kind) {
    case RegistryEntry::Kind::String:
      // Only bytes 0x20 to 0x7E are written quoted; anything else becomes a hex(1) list ending in
      // 00, so "a\tb" is written hex(1):61,09,62,00 and ParseHexString reads back the same three
      // bytes.
      if (Printable(entry.text)) {
        out += QuoteName(entry.text);
      } else {
        out += "hex(1):";
        char byte[4];
        for (unsigned char c : entry.text) {
          std::snprintf(byte, sizeof byte, "%02x,", c);
          out += byte;
        }
        out += "00";
      }
      break;
    case RegistryEntry::Kind::Dword: {
      char number[16];
      // Eight lowercase digits, zero-padded: 255 is written dword:000000ff.
      std::snprintf(number, sizeof number, "dword:%08x", entry.number);
      out += number;
      break;
    }
    case RegistryEntry::Kind::Other:
      out += entry.raw;
      break;
  }
  out += '\n';
}

std::string NormalizeKeyPath(std::string_view path) {
  path = TrimBlanks(path);
  while (!path.empty() && path.front() == '\\') path.remove_prefix(1);
  while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  return std::string(path);
}

// True when `path` is `root` or lies below it.
bool InTree(std::string_view path, std::string_view root) {
  if (path.size() == root.size()) return NamesEqual(path, root);
  // The next character must be a backslash, so root "A\B" covers "A\B\C" but not "A\BC".
  return path.size() > root.size() && path[root.size()] == '\\' && NamesEqual(path.substr(0, root.size()), root);
}

}  // namespace

bool NamesEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

RegistryEntry* RegistryKey::Find(std::string_view name) {
  for (RegistryEntry& entry : values)
    if (NamesEqual(entry.name, name)) return &entry;
  return nullptr;
}

void RegistryKey::Put(RegistryEntry entry) {
  if (RegistryEntry* existing = Find(entry.name)) {
    // The stored name replaces the new one, so the case first written is kept.
    entry.name = existing->name;
    *existing = std::move(entry);
  } else {
    values.push_back(std::move(entry));
  }
}

bool RegistryKey::Remove(std::string_view name) {
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (NamesEqual(it->name, name)) {
      // Only the first match is removed; Put keeps names unique within a key.
      values.erase(it);
      return true;
    }
  }
  return false;
}

RegistryDocument RegistryDocument::Parse(std::string_view text) {
  RegistryDocument document;
  RegistryKey* current = nullptr;
  size_t pos = 0;
  auto next_line = [&](std::string_view& line) {
    if (pos >= text.size()) return false;
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    line = text.substr(pos, end - pos);
    pos = end + 1;
    // pos moves past the newline; when the last line has none, pos passes the end and the next
    // call stops. Dropping the CR reads CR LF files like LF ones.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return true;
  };

  std::string_view raw_line;
  while (next_line(raw_line)) {
    std::string_view line = TrimBlanks(raw_line);
    if (line.empty() || line[0] == ';' || line == "REGEDIT4") continue;
    if (line[0] == '[') {
      current = nullptr;
      // A failed header sets current to null, so its values are dropped until the next valid
      // section; "[-...]" sections drop their values the same way and remove nothing.
      if (line.back() != ']' || line.size() < 3 || line[1] == '-') continue;  // malformed or deletion
      std::string path = NormalizeKeyPath(line.substr(1, line.size() - 2));
      // Sections whose paths differ only in case merge into the first key; current stays valid
      // because no other key is added before the next header.
      if (!path.empty()) current = &document.FindOrAddKey(path);
      continue;
    }
    if (line[0] != '"' && line[0] != '@') continue;
    // Hex lists may run on over lines that end with a backslash.
    std::string joined(line);
    // Joining stops at the end of the text or at an empty next line.
    while (joined.back() == '\\' && IsHexValue(joined)) {
      joined.pop_back();
      std::string_view more;
      if (!next_line(more)) break;
      more = TrimBlanks(more);
      joined += more;
      if (more.empty()) break;
    }
    RegistryEntry entry;
    // Value lines before any valid section have no key and are dropped.
    if (current && ParseValueLine(joined, entry)) current->Put(std::move(entry));
  }
  return document;
}

std::string RegistryDocument::Format() const {
  // Each key is followed by a blank line, and keys with no values still get an empty section.
  std::string out = "REGEDIT4\n\n";
  for (const RegistryKey& key : keys) {
    out += '[' + key.path + "]\n";
    for (const RegistryEntry& entry : key.values) FormatEntry(entry, out);
    out += '\n';
  }
  return out;
}

RegistryKey* RegistryDocument::FindKey(std::string_view path) {
  std::string normal = NormalizeKeyPath(path);
  for (RegistryKey& key : keys)
    if (NamesEqual(key.path, normal)) return &key;
  return nullptr;
}

RegistryKey& RegistryDocument::FindOrAddKey(std::string_view path) {
  // Appending may move the vector, invalidating references and pointers returned earlier by
  // FindKey or FindOrAddKey.
  if (RegistryKey* key = FindKey(path)) return *key;
  keys.push_back(RegistryKey{NormalizeKeyPath(path), {}});
  return keys.back();
}

bool RegistryDocument::HasKeyOrBelow(std::string_view path) const {
  std::string normal = NormalizeKeyPath(path);
  for (const RegistryKey& key : keys)
    if (InTree(key.path, normal)) return true;
  return false;
}

bool RegistryDocument::RemoveKeyTree(std::string_view path) {
  std::string normal = NormalizeKeyPath(path);
  size_t before = keys.size();
  // InTree removes the key itself and every key below it.
  std::erase_if(keys, [&](const RegistryKey& key) { return InTree(key.path, normal); });
  return keys.size() != before;
}

}  // namespace corvane::platform
