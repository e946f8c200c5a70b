/*
 * Turns an activity-log event code into its name by indexing a table.
 */
#include "server/logging/log_event.h"

namespace corvane {

namespace {

// Each index equals its enum value, so a new event means appending a name here and raising
// kLogEventCount together.
constexpr const char* kNames[kLogEventCount] = {
    "STARTUP",         "SHUTDOWN",         "CONNECT",          "PROXYLINK",
    "IPQUERY",         "PROXYIPQUERY",     "CLIENTWATCH",      "PROXYCALL",
    "PROXYCALLFORWARDING", "PROXYCALLFORWARD", "PROXYANSWER",  "PASSWORDCHANGE",
    "NOTEUPLOAD",      "NOTEDOWNLOAD",     "MESSAGEANNOUNCE",  "STATUSANNOUNCE",
    "REMOTECLIENTIPQUERY", "VIRTUALSOCKETCONNECT", "TOTALONLINEUSER", "CANCELPREVIOUSCONNECTION",
};

}  // namespace

const char* LogEventName(uint32_t code) { return code < kLogEventCount ? kNames[code] : ""; }

}  // namespace corvane
