// The activity-log line of a client request: its items joined by ", ", ending with "Success" or
// "Failure". Handlers log through LogRequest; the text is built by RequestLogText.
#pragma once

#include <initializer_list>

#include "runtime/string.h"
#include "server/logging/log_event.h"

namespace corvane {

class ActivityLog;

// "item1, item2, ..., Success" (or "Failure"). Empty items keep their place ("a, , Failure").
String RequestLogText(std::initializer_list<String> items, bool success);

// Queues the line; nothing happens when `log` is null. The log's answer is not looked at.
void LogRequest(ActivityLog* log, LogEvent event, std::initializer_list<String> items, bool success);

}  // namespace corvane
