// ServiceOptions: the server's nine options, held in memory while it runs, loaded from the
// registry key "Software\Talbrook\Corvane Server\ServiceOptions" before the first component
// starts and saved after the last one stops. Readers and writers may be on any thread.
#pragma once

#include <cstdint>
#include <mutex>

#include "runtime/string.h"

namespace corvane {

// The values in the order they are held, loaded and saved (the option pipe numbers them 1 to 9).
struct OptionValues {
  String welcome_message = "Welcome to Corvane Server !!!";
  uint32_t max_user = 2000;
  String user_info_directory;  // directories end with "/"
  String account_directory;
  uint32_t logging_enabled = 1;
  uint32_t log_file_creation_day_of_week = 7;
  uint32_t log_file_creation_hour = 0;
  uint32_t log_file_creation_minute = 0;
  String log_directory;
};

class ServiceOptions {
 public:
  static constexpr const char* kKey = "Software\\Talbrook\\Corvane Server\\ServiceOptions";

  ServiceOptions();  // defaults, the directories being the current directory with "/" added

  // LoadOptions: each value from the registry; a missing one takes its default, which is
  // written back at once. Always 1.
  uint32_t Load();
  // SaveOptions: all nine values to the registry; errors are ignored. Always 1.
  uint32_t Save();
  bool Loaded() const;

  OptionValues Get() const;
  void Set(const OptionValues& values);

  String WelcomeMessage() const { return Get().welcome_message; }
  uint32_t MaxUser() const { return Get().max_user; }
  String UserInfoDirectory() const { return Get().user_info_directory; }
  String AccountDirectory() const { return Get().account_directory; }
  uint32_t LoggingEnabled() const { return Get().logging_enabled; }
  String LogDirectory() const { return Get().log_directory; }

 private:
  mutable std::mutex mutex_;
  OptionValues values_;  // guarded by mutex_
  bool loaded_ = false;  // guarded by mutex_
};

}  // namespace corvane
