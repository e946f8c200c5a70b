// Replacing a whole file so that no reader ever sees it half written: the new content goes to a
// fresh file beside the old one, is flushed to disk, and is renamed over the old name. A failure
// at any point leaves the old file as it was and removes the fresh one.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/string.h"

namespace corvane {

// 1 when `path` now holds exactly `bytes`, else 0 (the old file, if any, is untouched). The
// directory must exist. An existing file's permission bits are kept; a new file gets 0600
// (owner only), whatever the umask.
// The fresh file is named path + ".XXXXXX", so it never ends in a per-user extension.
uint32_t ReplaceFileAtomically(const String& path, std::string_view bytes);

}  // namespace corvane
