// Creating a user's leaf directory, and each level above it, below a directory option.
#pragma once

#include <string>

#include "ledgerist/messages.h"

namespace corvane::ledgerist {

// For the user's path in Ledgerist's form: creates root + each level in turn (failures
// ignored: the level may exist), then the leaf root + levels + code string. Message::None when
// the leaf is a directory afterwards; CouldNotCreateDirectory when it does not exist;
// FileInTheWay when something that is not a directory has its name.
Message CreateUserDirectories(const std::string& root, const std::string& userName);

}  // namespace corvane::ledgerist
