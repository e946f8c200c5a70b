/*
 * Checks String value semantics: Trim strips only spaces, ToLower changes only ASCII capitals, and
 * comparison is byte-exact. Pointer-and-length construction copies embedded zeros, and
 * concatenation and assignment leave their operands as they were. A null pointer behaves as empty
 * text throughout.
 */
#include "runtime/string.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(StringTest, TrimRemovesOnlyBlanks) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"   ", ""},           {"", ""},
      {"  bob  ", "bob"},   {"\tbob", "\tbob"},
      {"bob\t ", "bob\t"},  {" a b ", "a b"},
      {"\n x", "\n x"},
  };
  // Tabs and newlines count as text, not blanks: only the space character is removed, and only at
  // either end.
  for (const Case& c : cases) EXPECT_EQ(String(c.in).Trim(), c.out) << '"' << c.in << '"';
}

TEST(StringTest, ToLowerTouchesOnlyAsciiCapitals) {
  // '[' and '@' sit just after and just before the A to Z range, and the bytes above 0x7F must
  // pass through untouched.
  const char in[] = {'A', 'Z', '[', '@', 'm', '\xC4', '\xE9', '1', 0};
  const char out[] = {'a', 'z', '[', '@', 'm', '\xC4', '\xE9', '1', 0};
  EXPECT_EQ(String(in).ToLower(), String(out));
}

TEST(StringTest, ComparisonIsExact) {
  EXPECT_FALSE(String("Bob") == String("bob"));
  EXPECT_TRUE(String("Bob") != "bob");
  EXPECT_TRUE(String("bob") == "bob");
  EXPECT_FALSE(String("bob") == "bob ");
  EXPECT_TRUE(String() == "");
  EXPECT_TRUE(String(static_cast<const char*>(nullptr)) == "");
}

TEST(StringTest, PointerAndLengthCopiesBytesAndTerminates) {
  const char bytes[] = {'a', '\0', 'b', 'c'};
  String s(bytes, 3);
  EXPECT_EQ(s.Length(), 3u);
  EXPECT_EQ(s.Text()[3], '\0');
  EXPECT_EQ(std::string(s.Text(), 3), std::string("a\0b", 3));
  // A null pointer gives an empty string whatever length is passed.
  EXPECT_EQ(String(nullptr, 5).Length(), 0u);
}

TEST(StringTest, ConcatenationAndAssignment) {
  String a("dir/");
  EXPECT_EQ(a + "name", "dir/name");
  EXPECT_EQ(a + String("x"), "dir/x");
  EXPECT_EQ(a + static_cast<const char*>(nullptr), "dir/");
  EXPECT_EQ(a, "dir/");  // operands unchanged

  String b = a;
  b = b;  // self-assignment keeps the text
  EXPECT_EQ(b, "dir/");
  b = "other";
  EXPECT_EQ(b, "other");
  EXPECT_EQ(a, "dir/");
}

}  // namespace
}  // namespace corvane
