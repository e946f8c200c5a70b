// The event log: one line per entry appended to <machine root>/events.log in one write,
// "YYYY-MM-DD HH:MM:SS<TAB>Error|Information<TAB>source<TAB>text" (local time, LF), and the same
// entry sent to syslog (ident = source, LOG_ERR or LOG_INFO).
#pragma once

namespace corvane::platform {

enum class EventType { Error, Information };

// Never fails visibly: an entry that cannot be written is dropped.
void ReportEvent(const char* source, EventType type, const char* text);

}  // namespace corvane::platform
