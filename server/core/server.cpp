#include "server/core/server.h"

#include <cstdio>

#include "platform/event_log.h"
#include "platform/host.h"
#include "platform/service_control.h"
#include "runtime/thread_lib.h"
#include "runtime/time_base.h"

namespace corvane {
namespace {

constexpr uint32_t kRegistryBuckets = 49999;
constexpr size_t kMaxHostText = 80;  // the host name and address buffers hold at most this

// The operating-system check. The server refuses anything older than Windows NT 4.0; every
// Linux system qualifies.
bool SystemSupported() {
#ifdef __linux__
  return true;
#else
  return false;
#endif
}

// Check points of pending reports: process-wide, starting at 1, never reset.
std::atomic<uint32_t> next_check_point{1};

String Truncated(const std::string& text) { return String(text.substr(0, kMaxHostText)); }

}  // namespace

Server::Server()
    : activity_log_(options_, &scheduler_, Reporter()),
      directory_(&keep_alive_, &activity_log_),
      account_store_(options_) {
  // What the request handlers reach besides their connection; the pointers stay valid for the
  // Server's life, and the host fields are filled by Start before the Listener starts.
  ClientServices services;
  services.options = &options_;
  services.activity_log = &activity_log_;
  services.directory = &directory_;
  services.accounts = &account_store_;
  services.keep_alive = &keep_alive_;
  services.local_address = &local_address_;
  services.local_host_name = &local_host_name_;
  listener_.SetServices(services);
}

Server::~Server() = default;

// Start order:                     Stop order:
//   1. Scheduler                     1. Listener
//   2. ActivityLog                   2. Broadcaster
//   3. AccountStore                  3. UserInfoRecorder
//   4. OnlineDirectory               4. OnlineDirectory
//   5. KeepAliveMonitor              5. KeepAliveMonitor
//   6. Broadcaster                   6. Scheduler
//   7. UserInfoRecorder              7. AccountStore
//   8. PipeInfo                      8. PipeInfo
//   9. Listener                      9. ActivityLog
// Each list holds the components that exist so far, in these places.
std::vector<Daemon*> Server::StartOrder() {
  return {&scheduler_, &activity_log_, &account_store_, &directory_, &keep_alive_, &listener_};
}

std::vector<Daemon*> Server::StopOrder() {
  return {&listener_, &directory_, &keep_alive_, &scheduler_, &account_store_, &activity_log_};
}

uint32_t Server::Prepare() {
  if (!SystemSupported()) {
    ReportEvent("Corvane Server will only run under Windows NT version 4.0 or later.", kEventError);
    return 0;
  }
  if (instance_mutex_.Create(service_name_.Std()) != platform::NamedMutex::Result::Created) {
    ReportEvent("Another copy of the Corvane Server is already running !!!", kEventError);
    return 0;
  }
  return Start();
}

uint32_t Server::Start() {
  TimeBase::ConfigureFromEnvironment();
  // Adopts this thread, so that it can send to the components; Stop runs on it too.
  ThreadLibInit(kRegistryBuckets);
  thread_lib_started_ = true;

  // The address and the official name from the host name's resolution; the plain host name
  // stands in when it does not resolve, and both stay empty without a host name.
  std::string host = platform::HostName();
  platform::HostResolution resolution;
  bool resolved = platform::ResolveHost(host, resolution);
  local_address_ = Truncated(resolved ? resolution.address : host);
  local_host_name_ = Truncated(resolved ? resolution.official_name : host);

  options_.Load();

  for (Daemon* component : StartOrder())
    if (!component->Start()) return 0;
  return 1;
}

uint32_t Server::Stop() {
  for (Daemon* component : StopOrder()) component->Stop();
  if (options_.Loaded()) options_.Save();
  if (thread_lib_started_) {
    ThreadLibShutdown();
    thread_lib_started_ = false;
  }
  instance_mutex_.Close();
  return 1;
}

uint32_t Server::Print(const String& text) {
  print_lock_.Wait();
  std::fwrite(text.Text(), 1, text.Length(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  print_lock_.Release();
  return 1;
}

uint32_t Server::ReportEvent(const String& text, uint32_t kind) {
  platform::ReportEvent(service_name_.Text(),
                        kind == kEventError ? platform::EventType::Error : platform::EventType::Information,
                        text.Text());
  return 1;
}

EventReporter Server::Reporter() {
  return [this](const String& text, uint32_t kind) { ReportEvent(text, kind); };
}

uint32_t Server::SetStatus(uint32_t state, uint32_t exit_code, uint32_t wait_hint) {
  bool reported;
  {
    std::lock_guard<std::mutex> lock(status_mutex_);
    status_.current_state = state;
    status_.win32_exit_code = exit_code;
    status_.wait_hint = wait_hint;
    status_.controls_accepted = state == kServiceRunning ? 5 : 0;
    bool pending = state == kServiceStartPending || state == kServiceStopPending;
    status_.check_point = pending ? next_check_point++ : 0;
    // Reported under the lock so that check points reach the manager in their order.
    reported = platform::ReportServiceStatus(static_cast<platform::ServiceState>(state), status_.check_point,
                                             status_.wait_hint);
  }
  if (!reported) {
    ReportEvent("SetServiceStatus failed.", kEventError);
    return 0;
  }
  return 1;
}

void Server::SetCurrentState(uint32_t state) {
  std::lock_guard<std::mutex> lock(status_mutex_);
  status_.current_state = state;
}

ServiceStatus Server::Status() const {
  std::lock_guard<std::mutex> lock(status_mutex_);
  return status_;
}

void Server::RequestStop() { stop_signal_.Release(); }

void Server::WaitForStop() { stop_signal_.Wait(); }

}  // namespace corvane
