// A server in the test process for sign-on and address-query tests: an InProcessServer whose
// activity-log lines are kept in memory, over account files of its own, plus a few helpers.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/string.h"
#include "server/client/online_directory.h"
#include "server/core/service_options.h"
#include "server/logging/activity_log.h"
#include "tests/server/client/client_test_support.h"
#include "tests/support/account_files.h"
#include "tests/support/in_process_server.h"
#include "tests/support/temp_dir.h"
#include "tools/protocol_client/address_requests.h"
#include "userdata/password_verifier.h"

namespace corvane::test {

class SignOnRig {
 public:
  // `accounts`: the account directory (ending with "/"); default: one of the rig's own.
  explicit SignOnRig(uint32_t max_user = 2000, std::string accounts = std::string())
      : accounts_(accounts.empty() ? dir_.Path() + "/accounts/" : std::move(accounts)),
        server_(Values(max_user), [this](const String&, const String& line) {
          std::lock_guard<std::mutex> lock(lines_mutex_);
          lines_.push_back(line.Std());
        }) {
    std::filesystem::create_directories(accounts_);
  }

  ~SignOnRig() { Stop(); }

  // The server's start order (without the components these requests do not use).
  bool Start() { return server_.Start(); }
  void Stop() { server_.Stop(); }

  uint16_t Port() const { return server_.Port(); }
  ServerEndpoint Endpoint(uint32_t host) const { return server_.Endpoint(host); }
  OnlineDirectory& Directory() { return server_.Directory(); }
  ServiceOptions& Options() { return server_.Options(); }
  ActivityLog* Log() { return server_.Log(); }
  const std::string& Accounts() const { return accounts_; }

  // Writes an account file whose line 2 is the verifier of `password`.
  void MakeAccount(const std::string& name, const std::string& password) {
    String verifier;
    ASSERT_EQ(MakeVerifier(String(password), &verifier), 1u);
    WriteAccountFile(name, name + "\r\n" + verifier.Std() + "\r\n\r\n\r\n\r\n\r\n");
  }
  void WriteAccountFile(const std::string& name, const std::string& contents) {
    test::WriteAccountFile(accounts_, String(name), contents);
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
  OptionValues Values(uint32_t max_user) const {
    OptionValues values = ServiceOptions().Get();
    values.max_user = max_user;
    values.account_directory = String(accounts_);
    values.logging_enabled = 1;
    values.log_directory = String(dir_.Path() + "/");
    values.welcome_message = "Welcome to the test server";
    return values;
  }

  TempDir dir_;
  std::string accounts_;
  std::mutex lines_mutex_;
  std::vector<std::string> lines_;  // guarded by lines_mutex_
  InProcessServer server_;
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
