// Reads the sign-on password: from a terminal without echo, else the first line of standard
// input. Never from the arguments, so it does not show in the process list.
#pragma once

#include <string>

namespace corvane::cvclient {

// False when no password line could be read (end of input). The line end is not kept.
bool ReadPassword(const std::string& prompt, std::string* password);

}  // namespace corvane::cvclient
