/*
 * Checks how a user name becomes a relative storage path in each PathForm, and how file paths are
 * built on that path. In the expected paths, both forms lower-case the name and write each
 * character as its decimal byte value. Each of the first characters, up to four, makes one
 * directory level, and then the codes joined by underscores name both a directory and the file.
 * The server form drops leading and trailing blanks and writes bytes above 127 as negative
 * numbers. The kLedgerist form keeps blanks and writes such bytes as 128 to 255.
 */
#include "userdata/user_path.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

// One name with its expected path in each form; label identifies the case in failure messages.
struct PathCase {
  const char* label;
  String name;
  const char* server;     // UserPath in the server's form
  const char* ledgerist;  // UserPath in Ledgerist's form
};

TEST(UserPathTest, ServerAndLedgeristForms) {
  // 'alice' shows that the level count stops at four while the code keeps every character. 'blanks
  // only' gives an empty server path but a full kLedgerist one. '../x' shows that dots and slashes
  // come out as numbers, never as path parts.
  const PathCase cases[] = {
      {"Bob", "Bob", "98/111/98/98_111_98_/98_111_98_", "98/111/98/98_111_98_/98_111_98_"},
      {"BOB", "BOB", "98/111/98/98_111_98_/98_111_98_", "98/111/98/98_111_98_/98_111_98_"},
      {"bob with blanks", " bob ", "98/111/98/98_111_98_/98_111_98_",
       "32/98/111/98/32_98_111_98_32_/32_98_111_98_32_"},
      {"two leading blanks", "  bob", "98/111/98/98_111_98_/98_111_98_",
       "32/32/98/111/32_32_98_111_98_/32_32_98_111_98_"},
      {"alice: four levels", "alice", "97/108/105/99/97_108_105_99_101_/97_108_105_99_101_",
       "97/108/105/99/97_108_105_99_101_/97_108_105_99_101_"},
      {"0x5A 0x6F 0xEB", String("\x5A\x6F\xEB", 3), "122/111/-21/122_111_-21_/122_111_-21_",
       "122/111/235/122_111_235_/122_111_235_"},
      {"0xE9", String("\xE9", 1), "-23/-23_/-23_", "233/233_/233_"},
      {"two characters", "ab", "97/98/97_98_/97_98_", "97/98/97_98_/97_98_"},
      {"tab is kept", "\tb", "9/98/9_98_/9_98_", "9/98/9_98_/9_98_"},
      {"slash is never itself", "../x", "46/46/47/120/46_46_47_120_/46_46_47_120_",
       "46/46/47/120/46_46_47_120_/46_46_47_120_"},
      {"empty", "", "", ""},
      {"blanks only", "   ", "", "32/32/32/32_32_32_/32_32_32_"},
  };
  for (const PathCase& c : cases) {
    EXPECT_EQ(UserPath(c.name, PathForm::kServer), c.server) << c.label;
    EXPECT_EQ(UserPath(c.name, PathForm::kLedgerist), c.ledgerist) << c.label;
  }
}

// Ten characters still give only four directory levels, while the code keeps all ten byte values,
// each followed by an underscore.
TEST(UserPathTest, TenCharacterNameHasFourLevelsAndTenCodes) {
  UserPathPieces pieces = SplitUserPath("abcdefghij", PathForm::kServer);
  EXPECT_EQ(pieces.levels.size(), 4u);
  EXPECT_EQ(pieces.code, "97_98_99_100_101_102_103_104_105_106_");
}

// UserFilePath joins the directory option, the server-form path and the extension. The directory
// option keeps its own trailing slash, and the expected paths end in the extension with its dot.
TEST(UserPathTest, FilePathsAppendToTheDirectoryOption) {
  EXPECT_EQ(UserFilePath("/srv/accounts/", "Bob", kAccountExtension),
            "/srv/accounts/98/111/98/98_111_98_/98_111_98_.acc");
  EXPECT_EQ(UserFilePath("/srv/accounts/", "bob", kNotesExtension),
            "/srv/accounts/98/111/98/98_111_98_/98_111_98_.nts");
  EXPECT_EQ(UserFilePath("/srv/userinfo/", "bob", kStatusTextExtension),
            "/srv/userinfo/98/111/98/98_111_98_/98_111_98_.txt");
  EXPECT_EQ(UserFilePath("/srv/userinfo/", "bob", kInfoPageExtension),
            "/srv/userinfo/98/111/98/98_111_98_/98_111_98_.stm");
  // UserLeafDirectory stops after the code directory, with a trailing slash and no file name.
  EXPECT_EQ(UserLeafDirectory("bob"), "98/111/98/98_111_98_/");
  // A name of blanks only has an empty server-form path, and then the whole file path is empty
  // rather than the bare directory.
  EXPECT_EQ(UserFilePath("/srv/accounts/", "  ", kAccountExtension), "");
}

}  // namespace
}  // namespace corvane
