// Password verifier: the text of an account file's line 2, made and checked by one routine shared
// by the server and Ledgerist.
//
// A verifier is "{CV1}" followed by libsodium's Argon2id string, for example
//   {CV1}$argon2id$v=19$m=7168,t=5,p=1$<salt, 22 base64 chars>$<hash, 43 base64 chars>
// about 100 printable bytes: the prefix names the scheme, and the algorithm, its parameters and
// a random 16-byte salt travel inside the text. Never a CR or LF, never more than 254 bytes (256
// with the line end).
//
// Line 2 written by an earlier installation holds the password in the clear. Such a line is still
// accepted: the typed password must equal it byte for byte. Which kind a line is depends only on
// its first bytes: a line that begins with "{CV1}$argon2id$" is a verifier and nothing else. If
// such a line is damaged (it does not decode, or asks for more memory or passes than
// kMaxCheckMemoryKiB / kMaxCheckPasses) no password matches it; the administrator sets a new
// password. In particular its own text is never accepted as a password, so a copy of an account
// file does not sign anybody on. Every other line is an old-style clear password. (An old
// clear password that itself began with "{CV1}$argon2id$" would stop working; such a password
// would have to be typed on purpose.)
//
// Cost: Argon2id with 7 MiB and 5 passes, one lane (one of the equivalent minimum settings
// recommended for interactive logins), about 10 ms and 7 MiB per hash on this class of machine.
// The hashes that run at once are bounded by a process-wide gate (default: one per processor
// core), so hash memory stays below gate limit x 7 MiB however many sign-ons arrive together.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/string.h"

namespace corvane {

inline constexpr const char* kVerifierPrefix = "{CV1}";
inline constexpr const char* kVerifierMarker = "{CV1}$argon2id$";
inline constexpr uint32_t kMaxVerifierLength = 254;

// Parameters of new verifiers.
inline constexpr uint64_t kVerifierPasses = 5;
inline constexpr uint32_t kVerifierMemoryKiB = 7168;

// Stored verifiers asking for more than this are refused unchecked (bounded memory and time).
inline constexpr uint32_t kMaxCheckMemoryKiB = 65536;
inline constexpr uint64_t kMaxCheckPasses = 16;
inline constexpr uint32_t kMaxCheckLanes = 4;

// Makes the verifier of a password: 1 with *verifier set, or 0 (empty password, no memory, or
// the library could not start). Thread-safe; waits for a free place in the gate.
uint32_t MakeVerifier(const String& password, String* verifier);

// 1 when `password` matches the line-2 text (without its line end), else 0. Empty passwords
// never match. Thread-safe; a verifier check waits for a free place in the gate.
uint32_t CheckVerifier(const String& line2, const String& password);

// True when the line-2 text is in verifier form (begins with kVerifierMarker).
bool IsVerifierText(const String& line2);

// The gate that bounds how many hashes run at once in this process.
class VerifierGate {
 public:
  // Default: the number of processor cores, at least 1 and at most 16.
  static uint32_t Limit();
  // Changes the bound (at least 1); hashes already running are not affected.
  static void SetLimit(uint32_t limit);
  // Most hashes seen running at once since the last ResetPeak.
  static uint32_t Peak();
  static void ResetPeak();
};

}  // namespace corvane
