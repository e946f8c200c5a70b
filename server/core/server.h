// Server: the server process's one object. It checks that it may run, brings up the thread
// library, looks up its own address and host name, loads the options, starts the components in a
// fixed order, and on stop takes everything down again in a fixed order. It also carries the
// service status record, the stop signal and console printing.
//
// Components are plain members, constructed with what they need (a reference to the options,
// pointers to the other components they send to, an EventReporter) instead of reaching a global.
// A component constructor may take the address of any other member; it is used only after Start.
// Adding a component: declare the member below in its place, construct it in the Server's
// constructor, and put it into StartOrder() and StopOrder() at the places listed there.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/named_mutex.h"
#include "runtime/semaphore.h"
#include "runtime/string.h"
#include "server/client/client_services.h"
#include "server/client/keep_alive_monitor.h"
#include "server/client/listener.h"
#include "server/client/online_directory.h"
#include "server/core/daemon.h"
#include "server/core/event_reporter.h"
#include "server/core/service_options.h"
#include "server/logging/activity_log.h"
#include "server/logging/scheduler.h"
#include "server/userdata/account_store.h"

namespace corvane {

inline constexpr const char* kServiceName = "Corvane Service";
inline constexpr const char* kVersionText = "Corvane Server v3.13 1998/11/09 Release";

// Service states as reported to the service manager.
constexpr uint32_t kServiceStopped = 1;
constexpr uint32_t kServiceStartPending = 2;
constexpr uint32_t kServiceStopPending = 3;
constexpr uint32_t kServiceRunning = 4;

// The service status record as the service manager is told it.
struct ServiceStatus {
  uint32_t service_type = 16;  // own process
  uint32_t current_state = kServiceStopped;
  uint32_t controls_accepted = 0;  // stop and shutdown (5) while running, else none
  uint32_t win32_exit_code = 0;
  uint32_t service_specific_exit_code = 0;
  uint32_t check_point = 0;
  uint32_t wait_hint = 0;
};

class Server {
 public:
  Server();
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Operating-system check, single-instance mutex, then Start. 1 on success.
  uint32_t Prepare();
  // Thread library, host lookups, options, components in start order; stops at the first
  // component that fails (0). Runs on the main thread of the run, as Stop must.
  uint32_t Start();
  // Components in stop order, options saved when this run loaded them, thread library down,
  // instance mutex closed. Always 1.
  uint32_t Stop();

  // Writes text and a line break to standard output under the print lock. Always 1.
  uint32_t Print(const String& text);
  // One event-log entry from the service's source; kind kEventError or information. Always 1.
  uint32_t ReportEvent(const String& text, uint32_t kind);
  // A reporter bound to this server, for the components.
  EventReporter Reporter();

  // Stores and reports the service status; 0 (and "SetServiceStatus failed." in the event log)
  // when the service manager cannot be told. Safe from the main and the control thread.
  uint32_t SetStatus(uint32_t state, uint32_t exit_code, uint32_t wait_hint);
  // Sets the current state without reporting it (the control handler's first step).
  void SetCurrentState(uint32_t state);
  ServiceStatus Status() const;

  // The stop signal: a second release while one is pending has no effect.
  void RequestStop();
  void WaitForStop();

  ServiceOptions& Options() { return options_; }
  // Filled by Start before the first component starts; constant afterwards.
  const String& LocalAddress() const { return local_address_; }
  const String& LocalHostName() const { return local_host_name_; }
  const String& ServiceName() const { return service_name_; }
  const String& VersionText() const { return version_text_; }

 private:
  // The components in the orders they are started and stopped.
  std::vector<Daemon*> StartOrder();
  std::vector<Daemon*> StopOrder();

  mutable std::mutex status_mutex_;
  ServiceStatus status_;  // guarded by status_mutex_

  platform::NamedMutex instance_mutex_;  // main thread only
  Semaphore stop_signal_{0, 1};
  Semaphore print_lock_{1, 1};
  bool thread_lib_started_ = false;  // main thread only

  // Written by Start on the main thread before any component runs; read-only afterwards.
  String local_address_;
  const String service_name_{kServiceName};
  String local_host_name_;
  const String version_text_{kVersionText};

  ServiceOptions options_;

  // Components, in declaration order (destroyed in reverse):
  // KeepAliveMonitor, ActivityLog, UserInfoRecorder, PipeInfo, Scheduler, OnlineDirectory,
  // AccountStore, Broadcaster, Listener.
  KeepAliveMonitor keep_alive_;
  ActivityLog activity_log_;  // sends to scheduler_
  Scheduler scheduler_;       // destroyed before activity_log_: waits for its running switch jobs
  OnlineDirectory directory_;   // sends to keep_alive_ and activity_log_
  AccountStore account_store_;  // reads options_ at every request
  Listener listener_;           // its handlers reach the components named in its ClientServices
};

}  // namespace corvane
