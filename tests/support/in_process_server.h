// Test support: the server's components that client requests reach, in this process: options,
// scheduler, activity log, account store, online directory, keep-alive monitor and a Listener on a
// free port, wired as the server wires them and started and stopped in the server's orders.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "server/client/keep_alive_monitor.h"
#include "server/client/listener.h"
#include "server/client/online_directory.h"
#include "server/core/service_options.h"
#include "server/logging/activity_log.h"
#include "server/logging/scheduler.h"
#include "server/userdata/account_store.h"
#include "tools/protocol_client/address_requests.h"
#include "tools/protocol_client/loopback.h"

namespace corvane::test {

class InProcessServer {
 public:
  // `values`: the options, directories included; `write_line`: where log lines go (by default
  // appended to the log's files).
  explicit InProcessServer(const OptionValues& values, ActivityLog::LineWriter write_line = {}) {
    options_.Set(values);
    log_ = std::make_unique<ActivityLog>(options_, &scheduler_, [](const String&, uint32_t) {},
                                         std::move(write_line));
    directory_ = std::make_unique<OnlineDirectory>(&monitor_, log_.get());
    ClientServices services;
    services.options = &options_;
    services.activity_log = log_.get();
    services.directory = directory_.get();
    services.accounts = &store_;
    services.keep_alive = &monitor_;
    listener_.SetServices(services);
    listener_.SetPort(0);
  }
  ~InProcessServer() { Stop(); }
  InProcessServer(const InProcessServer&) = delete;
  InProcessServer& operator=(const InProcessServer&) = delete;

  // The server's start order. True when all started and the Listener has its port.
  bool Start() {
    start_called_ = true;
    return scheduler_.Start() && log_->Start() && store_.Start() && directory_->Start() && monitor_.Start() &&
           listener_.Start() && listener_.Port() != 0;
  }
  // The server's stop order, once after Start (also after a start that failed part-way: stopping
  // a component that did not start does nothing).
  void Stop() {
    if (!start_called_) return;
    listener_.Stop();
    directory_->Stop();
    monitor_.Stop();
    scheduler_.Stop();
    store_.Stop();
    log_->Stop();
    start_called_ = false;
  }

  uint16_t Port() const { return listener_.Port(); }
  // The server's address for a client bound to 127.0.0.`host`.
  ServerEndpoint Endpoint(uint32_t host) const {
    ServerEndpoint endpoint;
    endpoint.host = "127.0.0.1";
    endpoint.port = Port();
    endpoint.local_address = LoopbackAddress(host);
    return endpoint;
  }
  ServiceOptions& Options() { return options_; }
  ActivityLog* Log() { return log_.get(); }
  OnlineDirectory& Directory() { return *directory_; }

 private:
  ServiceOptions options_;
  Scheduler scheduler_;
  std::unique_ptr<ActivityLog> log_;
  AccountStore store_{options_};
  KeepAliveMonitor monitor_;
  std::unique_ptr<OnlineDirectory> directory_;
  Listener listener_;
  bool start_called_ = false;
};

}  // namespace corvane::test
