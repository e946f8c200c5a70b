/*
 * Builds the little-endian words and length-prefixed blocks that request payloads are made of.
 */
#include "tools/protocol_client/payload_builder.h"

namespace corvane {

std::string WordBytes(uint32_t value) {
  std::string bytes(4, '\0');
  // Byte i holds bits 8i to 8i+7, lowest first: 258 gives the bytes 2, 1, 0, 0.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

std::string LengthPrefixed(std::initializer_list<std::string> fields) {
  std::string block;
  // All length words come before any field: the fields ab and c give 2,0,0,0 then 1,0,0,0 then
  // abc, 11 bytes in all.
  for (const std::string& field : fields) block += WordBytes(static_cast<uint32_t>(field.size()));
  for (const std::string& field : fields) block += field;
  return block;
}

}  // namespace corvane
