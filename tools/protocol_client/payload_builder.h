// Request payloads as client programs build them: little-endian words and length-prefixed texts.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace corvane {

// The 4 bytes of a little-endian word.
std::string WordBytes(uint32_t value);
// One length word per field, then the fields one after another (the layout of the sign-on,
// password-change, notes and watch blocks).
std::string LengthPrefixed(std::initializer_list<std::string> fields);

}  // namespace corvane
