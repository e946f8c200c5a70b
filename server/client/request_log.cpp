/*
 * Joins the items, each followed by ", ", then adds the outcome word, so an empty list gives just
 * "Success" or "Failure".
 */
#include "server/client/request_log.h"

#include "server/logging/activity_log.h"

namespace corvane {

String RequestLogText(std::initializer_list<String> items, bool success) {
  std::string text;
  for (const String& item : items) {
    text += item.Std();
    text += ", ";
  }
  text += success ? "Success" : "Failure";
  return String(std::move(text));
}

void LogRequest(ActivityLog* log, LogEvent event, std::initializer_list<String> items, bool success) {
  if (log != nullptr) log->Log(event, RequestLogText(items, success));
}

}  // namespace corvane
