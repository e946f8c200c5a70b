// LogEvent: the event codes of activity-log lines and their names. A code of 20 or more is
// written with an empty name.
#pragma once

#include <cstdint>

namespace corvane {

enum class LogEvent : uint32_t {
  STARTUP = 0,
  SHUTDOWN = 1,
  CONNECT = 2,
  PROXYLINK = 3,
  IPQUERY = 4,
  PROXYIPQUERY = 5,
  CLIENTWATCH = 6,
  PROXYCALL = 7,
  PROXYCALLFORWARDING = 8,
  PROXYCALLFORWARD = 9,
  PROXYANSWER = 10,
  PASSWORDCHANGE = 11,
  NOTEUPLOAD = 12,
  NOTEDOWNLOAD = 13,
  MESSAGEANNOUNCE = 14,
  STATUSANNOUNCE = 15,
  REMOTECLIENTIPQUERY = 16,
  VIRTUALSOCKETCONNECT = 17,
  TOTALONLINEUSER = 18,
  CANCELPREVIOUSCONNECTION = 19,
};

inline constexpr uint32_t kLogEventCount = 20;

// The name written for `code`: "CONNECT" for 2 and so on; "" for 20 and above.
const char* LogEventName(uint32_t code);

}  // namespace corvane
