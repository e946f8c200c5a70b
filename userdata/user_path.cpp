/*
 * Turns a user name into relative per-user paths by writing each byte of the normalized name as
 * its decimal value. SplitUserPath normalizes the name once, then builds the levels and the code
 * string. LeafOf joins them, and the three public path builders return empty text when the code is
 * empty.
 */
#include "userdata/user_path.h"

#include <cstdio>

namespace corvane {

namespace {

// The decimal value of one byte in the form's notation.
std::string ByteValue(char byte, PathForm form) {
  // Eight bytes hold the longest value, "-128" or "255", plus the terminator.
  char text[8];
  // Going through signed char gives the server's signed values (0xE9 -> -23); the other form goes
  // through unsigned char (233).
  if (form == PathForm::kServer)
    std::snprintf(text, sizeof text, "%d", static_cast<int>(static_cast<signed char>(byte)));
  else
    std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(static_cast<unsigned char>(byte)));
  return text;
}

}  // namespace

String NormalizeUserName(const String& name, PathForm form) {
  // Only the server form trims, so " bob" keeps a leading 32 in the other form's path.
  return form == PathForm::kServer ? name.Trim().ToLower() : name.ToLower();
}

UserPathPieces SplitUserPath(const String& name, PathForm form) {
  UserPathPieces pieces;
  const String normalized = NormalizeUserName(name, form);
  std::string code;
  for (uint32_t i = 0; i < normalized.Length(); ++i) {
    std::string value = ByteValue(normalized.Text()[i], form);
    // Only the first four bytes become levels; "Bob" gives levels 98, 111 and 98, and code
    // "98_111_98_".
    if (i < 4) pieces.levels.push_back(String(value));
    code += value;
    code += '_';
  }
  pieces.code = String(std::move(code));
  return pieces;
}

namespace {

// levels + code + "/"
std::string LeafOf(const UserPathPieces& pieces) {
  std::string path;
  for (const String& level : pieces.levels) {
    path += level.Std();
    path += '/';
  }
  path += pieces.code.Std();
  path += '/';
  return path;
}

}  // namespace

String UserLeafDirectory(const String& name, PathForm form) {
  UserPathPieces pieces = SplitUserPath(name, form);
  // An empty code means the normalized name has no bytes, such as an all-blank name in server
  // form.
  if (pieces.code.Empty()) return String();
  return String(LeafOf(pieces));
}

String UserPath(const String& name, PathForm form) {
  UserPathPieces pieces = SplitUserPath(name, form);
  if (pieces.code.Empty()) return String();
  return String(LeafOf(pieces) + pieces.code.Std());
}

String UserFilePath(const String& directory, const String& name, const char* extension, PathForm form) {
  String relative = UserPath(name, form);
  if (relative.Empty()) return String();
  return directory + relative + extension;
}

}  // namespace corvane
