#include "platform/event_log.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <ctime>
#include <mutex>
#include <string>

#include "platform/machine_root.h"

namespace corvane::platform {
namespace {

// openlog keeps the ident pointer and is process-wide: one entry at a time.
std::mutex syslog_mutex;

void SendToSyslog(const char* source, EventType type, const std::string& text) {
  std::lock_guard<std::mutex> lock(syslog_mutex);
  openlog(source, LOG_PID, LOG_DAEMON);
  syslog(type == EventType::Error ? LOG_ERR : LOG_INFO, "%s", text.c_str());
  closelog();
}

}  // namespace

void ReportEvent(const char* source, EventType type, const char* text) {
  if (!source) source = "";
  // One entry is one line: line breaks inside the text become blanks.
  std::string body = text ? text : "";
  for (char& c : body)
    if (c == '\n' || c == '\r') c = ' ';

  std::time_t now = std::time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  char stamp[32] = {};
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);

  std::string line = stamp;
  line += '\t';
  line += type == EventType::Error ? "Error" : "Information";
  line += '\t';
  line += source;
  line += '\t';
  line += body;
  line += '\n';

  int fd = open(MachinePath("events.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) {
    // A single write with O_APPEND keeps concurrent entries from interleaving.
    ssize_t ignored = write(fd, line.data(), line.size());
    (void)ignored;
    close(fd);
  }
  SendToSyslog(source, type, body);
}

}  // namespace corvane::platform
