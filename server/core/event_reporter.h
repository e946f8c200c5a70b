// EventReporter: how a component writes to the event log without knowing the Server. The Server
// hands one to each component at construction (Server::Reporter()).
#pragma once

#include <cstdint>
#include <functional>

#include "runtime/string.h"

namespace corvane {

constexpr uint32_t kEventError = 0;        // any other kind is information
constexpr uint32_t kEventInformation = 1;

using EventReporter = std::function<void(const String& text, uint32_t kind)>;

}  // namespace corvane
