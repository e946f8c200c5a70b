/*
 * Builds a user's directory path below root from the split user path and creates each directory
 * along it in turn, ending with the leaf named by the user's code.
 */
#include "ledgerist/user_directories.h"

#include <sys/stat.h>

#include "userdata/user_path.h"

namespace corvane::ledgerist {

Message CreateUserDirectories(const std::string& root, const std::string& userName) {
  UserPathPieces pieces = SplitUserPath(String(userName), PathForm::kLedgerist);
  std::string path = root;
  for (const String& level : pieces.levels) {
    path += level.Std();
    path += '/';
    // The result is ignored: a level that already exists makes mkdir fail harmlessly, and a real
    // failure shows up when the leaf cannot be made.
    mkdir(path.c_str(), 0777);
  }
  path += pieces.code.Std();
  if (mkdir(path.c_str(), 0777) == 0) return Message::None;
  struct stat info;
  // When mkdir fails, stat tells the cases apart: nothing there, something that is not a
  // directory, or a directory that was already present.
  if (stat(path.c_str(), &info) != 0) return Message::CouldNotCreateDirectory;
  if (!S_ISDIR(info.st_mode)) return Message::FileInTheWay;
  return Message::None;  // the leaf was there already
}

}  // namespace corvane::ledgerist
