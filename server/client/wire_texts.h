// Fixed texts of the wire protocol, sent byte for byte, and the product's web address.
#pragma once

namespace corvane {

// Where users get the current client; part of the version refusal and the no-account text.
inline constexpr const char kProductWebAddress[] = "http://www.talbrook.example/corvane/";

// Handshake refusal: the stamp's kind is not 1.
inline constexpr const char kKindRefusalText[] = "Sorry, this server only support PC or Java version of Corvane ...";
// Handshake refusal: kind 1 but not version 3.0. Followed by kProductWebAddress.
inline constexpr const char kVersionRefusalPrefix[] =
    "Sorry, you need Corvane version 3.0 or higher to login.\nPlease download the new version from\n\n";
// Any request whose payload buffer cannot be had (also a request beyond kMaxRequestLength).
inline constexpr const char kMemoryText[] = "Sorry, server doesn't have enough memory, please try later ...";

}  // namespace corvane
