// A server in the test process for sign-on and address-query tests: options, scheduler,
// activity log (lines kept in memory), account store, online directory, keep-alive monitor and a
// Listener on a free port, started and stopped in the server's orders, plus account files and a
// few client helpers.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/string.h"
#include "server/client/keep_alive_monitor.h"
#include "server/client/listener.h"
#include "server/client/online_directory.h"
#include "server/core/service_options.h"
#include "server/logging/activity_log.h"
#include "server/logging/scheduler.h"
#include "server/userdata/account_store.h"
#include "tests/server/client/client_test_support.h"
#include "tests/support/temp_dir.h"
#include "tools/protocol_client/address_requests.h"
#include "tools/protocol_client/loopback.h"
#include "userdata/password_verifier.h"
#include "userdata/user_path.h"

namespace corvane::test {

class SignOnRig {
 public:
  // `accounts`: the account directory (ending with "/"); default: one of the rig's own.
  explicit SignOnRig(uint32_t max_user = 2000, std::string accounts = std::string())
      : accounts_(accounts.empty() ? dir_.Path() + "/accounts/" : std::move(accounts)) {
    std::filesystem::create_directories(accounts_);
    OptionValues values = options_.Get();
    values.max_user = max_user;
    values.account_directory = String(accounts_);
    values.logging_enabled = 1;
    values.log_directory = String(dir_.Path() + "/");
    values.welcome_message = "Welcome to the test server";
    options_.Set(values);
    log_ = std::make_unique<ActivityLog>(options_, &scheduler_, [](const String&, uint32_t) {},
                                         [this](const String&, const String& line) {
                                           std::lock_guard<std::mutex> lock(lines_mutex_);
                                           lines_.push_back(line.Std());
                                         });
    directory_ = std::make_unique<OnlineDirectory>(&monitor_, log_.get());
    ClientServices services;
    services.options = &options_;
    services.activity_log = log_.get();
    services.directory = directory_.get();
    services.accounts = &accounts_store_;
    services.keep_alive = &monitor_;
    listener_.SetServices(services);
    listener_.SetPort(0);
  }

  ~SignOnRig() { Stop(); }

  // The server's start order (without the components these requests do not use).
  bool Start() {
    started_ = scheduler_.Start() && log_->Start() && accounts_store_.Start() && directory_->Start() &&
               monitor_.Start() && listener_.Start();
    return started_ && listener_.Port() != 0;
  }
  void Stop() {
    if (!started_) return;
    listener_.Stop();
    directory_->Stop();
    monitor_.Stop();
    scheduler_.Stop();
    accounts_store_.Stop();
    log_->Stop();
    started_ = false;
  }

  uint16_t Port() const { return listener_.Port(); }
  ServerEndpoint Endpoint(uint32_t host) const {
    ServerEndpoint endpoint;
    endpoint.host = "127.0.0.1";
    endpoint.port = Port();
    endpoint.local_address = LoopbackAddress(host);
    return endpoint;
  }
  OnlineDirectory& Directory() { return *directory_; }
  ServiceOptions& Options() { return options_; }
  ActivityLog* Log() { return log_.get(); }
  const std::string& Accounts() const { return accounts_; }

  // Writes an account file whose line 2 is the verifier of `password`.
  void MakeAccount(const std::string& name, const std::string& password) {
    String verifier;
    ASSERT_EQ(MakeVerifier(String(password), &verifier), 1u);
    WriteAccountFile(name, name + "\r\n" + verifier.Std() + "\r\n\r\n\r\n\r\n\r\n");
  }
  void WriteAccountFile(const std::string& name, const std::string& contents) {
    std::string path = UserFilePath(String(accounts_), String(name), kAccountExtension).Std();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << contents;
  }

  // Log lines of `event` (the text after "<time>, EVENT, ", without CR LF).
  std::vector<std::string> LogTexts(const std::string& event) {
    std::vector<std::string> texts;
    const std::string marker = ", " + event + ", ";
    std::lock_guard<std::mutex> lock(lines_mutex_);
    for (const std::string& line : lines_) {
      size_t at = line.find(marker);
      if (at == std::string::npos) continue;
      std::string text = line.substr(at + marker.size());
      if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) text.resize(text.size() - 2);
      texts.push_back(text);
    }
    return texts;
  }
  // Waits until `count` lines of `event` were logged; their texts.
  std::vector<std::string> WaitLogTexts(const std::string& event, size_t count) {
    WaitFor([&] { return LogTexts(event).size() >= count; });
    return LogTexts(event);
  }

 private:
  TempDir dir_;
  std::string accounts_;
  ServiceOptions options_;
  Scheduler scheduler_;
  std::unique_ptr<ActivityLog> log_;
  AccountStore accounts_store_{options_};
  KeepAliveMonitor monitor_;
  std::unique_ptr<OnlineDirectory> directory_;
  Listener listener_;
  bool started_ = false;

  std::mutex lines_mutex_;
  std::vector<std::string> lines_;  // guarded by lines_mutex_
};

// The items of a log text ("alice, 127.0.0.7, <time>, Success"); time texts hold no ", ".
inline std::vector<std::string> SplitLogItems(const std::string& text) {
  std::vector<std::string> items;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(", ", start);
    if (at == std::string::npos) {
      items.push_back(text.substr(start));
      return items;
    }
    items.push_back(text.substr(start, at - start));
    start = at + 2;
  }
}

}  // namespace corvane::test
