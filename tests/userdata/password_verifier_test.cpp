/*
 * Tests making and checking password verifiers. MakeVerifier produces a salted text form with a
 * fixed prefix. IsVerifierText tells that form from an old-style line, and CheckVerifier compares
 * a typed password against either kind. Old-style lines match only byte for byte, and an empty
 * line never matches; lines that carry the prefix but hold no usable hash match nothing. The last
 * test lowers VerifierGate's limit and checks that concurrent checks never ran more hashes at once
 * than it allows.
 */
#include "userdata/password_verifier.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace corvane {
namespace {

TEST(PasswordVerifierTest, RoundTripAndTextForm) {
  String first, second;
  ASSERT_EQ(MakeVerifier("Secret pw", &first), 1u);
  ASSERT_EQ(MakeVerifier("Secret pw", &second), 1u);

  // Two verifiers of the same password differ.
  EXPECT_NE(first, second) << "each verifier has its own salt";
  EXPECT_TRUE(IsVerifierText(first));
  EXPECT_EQ(first.View().substr(0, 15), "{CV1}$argon2id$");
  EXPECT_LE(first.Length(), kMaxVerifierLength);
  // Every byte is printable ASCII without a blank, so the verifier holds no CR, LF or space.
  for (char c : first.View()) EXPECT_TRUE(c > 0x20 && c < 0x7F) << "byte " << int(c);

  EXPECT_EQ(CheckVerifier(first, "Secret pw"), 1u);
  EXPECT_EQ(CheckVerifier(second, "Secret pw"), 1u);
  EXPECT_EQ(CheckVerifier(first, "secret pw"), 0u);
  EXPECT_EQ(CheckVerifier(first, "Secret pw "), 0u);
  EXPECT_EQ(CheckVerifier(first, ""), 0u);
  // Giving the stored text as the password fails, so the verifier cannot stand in for the
  // password.
  EXPECT_EQ(CheckVerifier(first, first), 0u) << "the stored text is no password";
}

TEST(PasswordVerifierTest, BytesOutsideAsciiAndLongPasswords) {
  // The length is given, so every byte counts, including 0x01 and the high bytes.
  const String high("p\xE9\xFF\x01x", 5);
  const String long_password(std::string(300, 'z'));
  String v1, v2;
  ASSERT_EQ(MakeVerifier(high, &v1), 1u);
  ASSERT_EQ(MakeVerifier(long_password, &v2), 1u);
  EXPECT_EQ(CheckVerifier(v1, high), 1u);
  // Dropping the last byte fails.
  EXPECT_EQ(CheckVerifier(v1, String("p\xE9\xFF\x01", 4)), 0u);
  EXPECT_EQ(CheckVerifier(v2, long_password), 1u);
  // 299 bytes fail where 300 match, so a long password is not cut short before hashing.
  EXPECT_EQ(CheckVerifier(v2, String(std::string(299, 'z'))), 0u);
}

TEST(PasswordVerifierTest, EmptyPasswordGetsNoVerifier) {
  String verifier = "unchanged";
  // Returns 0 and leaves the output as it was.
  EXPECT_EQ(MakeVerifier("", &verifier), 0u);
  EXPECT_EQ(verifier, "unchanged");
}

TEST(PasswordVerifierTest, OldStyleLinesMatchByteForByte) {
  struct Case {
    const char* line2;
    const char* typed;
    uint32_t match;
  } cases[] = {
      {"Secret", "Secret", 1},
      {"Secret", "secret", 0},  // case-sensitive
      {"Secret", "Secret ", 0},
      {"Secret", "Secre", 0},
      {" pad ", " pad ", 1},  // blanks are part of it
      {"", "", 0},            // empty never matches
      {"x", "", 0},
      // A bare library hash without the scheme prefix is an old-style line like any other.
      {"$argon2id$v=19$m=7168,t=5,p=1$AAAA$BBBB", "$argon2id$v=19$m=7168,t=5,p=1$AAAA$BBBB", 1},
      {"{CV1}", "{CV1}", 1},  // the prefix alone is not the verifier marker
  };
  // None of these lines is verifier text, a bare hash and the bare prefix included, so each is
  // compared as stored.
  for (const Case& c : cases) {
    EXPECT_FALSE(IsVerifierText(c.line2)) << c.line2;
    EXPECT_EQ(CheckVerifier(c.line2, c.typed), c.match) << "'" << c.line2 << "' vs '" << c.typed << "'";
  }
}

TEST(PasswordVerifierTest, LineThatMerelyLooksLikeAVerifierMatchesNothing) {
  String good;
  ASSERT_EQ(MakeVerifier("pw", &good), 1u);
  const std::string text = good.Std();
  // Each lookalike carries the prefix, so IsVerifierText accepts it, yet CheckVerifier matches
  // neither the line itself nor the real password.
  const std::string lookalikes[] = {
      "{CV1}$argon2id$garbage",
      text.substr(0, text.size() - 5),                              // truncated hash
      "{CV1}$argon2id$v=19$m=4194304,t=5,p=1$AAAAAAAAAAAAAAAAAAAAAA$" + std::string(43, 'A'),  // 4 GiB
      "{CV1}$argon2id$v=19$m=7168,t=100,p=1$AAAAAAAAAAAAAAAAAAAAAA$" + std::string(43, 'A'),   // passes
      "{CV1}$argon2id$v=18$m=7168,t=5,p=1$AAAAAAAAAAAAAAAAAAAAAA$" + std::string(43, 'A'),
      "{CV1}$argon2id$" + std::string(300, 'x'),
  };
  for (const std::string& line : lookalikes) {
    EXPECT_TRUE(IsVerifierText(String(line)));
    EXPECT_EQ(CheckVerifier(String(line), String(line)), 0u) << line;
    EXPECT_EQ(CheckVerifier(String(line), "pw"), 0u) << line;
  }
}

TEST(PasswordVerifierTest, GateBoundsHashesRunningAtOnce) {
  String verifier;
  ASSERT_EQ(MakeVerifier("pw", &verifier), 1u);
  // The limit applies to the whole process; it is saved here and restored at the end.
  const uint32_t old_limit = VerifierGate::Limit();
  VerifierGate::SetLimit(2);
  VerifierGate::ResetPeak();
  std::atomic<int> matched{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] { matched += CheckVerifier(verifier, "pw"); });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(matched.load(), 8);
  // Peak records the most hashes running at once. All eight threads match, yet a peak of 1 or 2
  // shows that the gate held the others back.
  EXPECT_GE(VerifierGate::Peak(), 1u);
  EXPECT_LE(VerifierGate::Peak(), 2u);
  VerifierGate::SetLimit(old_limit);
}

}  // namespace
}  // namespace corvane
