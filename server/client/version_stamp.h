// VersionStamp: the 32-bit kind-and-version word that opens every frame header.
// Bits 0-15 check (complement of bits 16-31), 16-19 major, 20-23 kind (1..4 valid), 24-31 sub.
#pragma once

#include <cstdint>

namespace corvane {

class VersionStamp {
 public:
  constexpr VersionStamp() = default;
  constexpr explicit VersionStamp(uint32_t word) : word_(word) {}

  // A stamp of the given kind and version, its check bits filled in.
  static constexpr VersionStamp Make(uint32_t kind, uint32_t major, uint32_t sub) {
    uint32_t high = ((sub & 0xFF) << 8) | ((kind & 0xF) << 4) | (major & 0xF);
    return VersionStamp((high << 16) | (~high & 0xFFFF));
  }

  constexpr uint32_t Word() const { return word_; }
  constexpr uint32_t Kind() const { return (word_ >> 20) & 0xF; }
  constexpr uint32_t Major() const { return (word_ >> 16) & 0xF; }
  constexpr uint32_t Sub() const { return word_ >> 24; }
  // The check bits hold and the kind is 1..4.
  constexpr bool Valid() const {
    return (word_ & 0xFFFF) == (~(word_ >> 16) & 0xFFFF) && Kind() >= 1 && Kind() <= 4;
  }
  // Kind 1, version 3.0: the only peer version this server talks to.
  constexpr bool IsCurrent() const { return Valid() && Kind() == 1 && Major() == 3 && Sub() == 0; }

 private:
  uint32_t word_ = 0;
};

// The server's own stamp, sent in every frame it originates: kind 1, version 3.0.
inline constexpr VersionStamp kServerStamp = VersionStamp::Make(1, 3, 0);
static_assert(kServerStamp.Word() == 0x0013FFEC);

}  // namespace corvane
