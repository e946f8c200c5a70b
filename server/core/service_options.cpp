#include "server/core/service_options.h"

#include <string>
#include <utility>
#include <vector>

#include "platform/host.h"
#include "platform/registry.h"

namespace corvane {
namespace {

using platform::Hive;
using platform::Registry;
using platform::RegistryValue;

// A stored string longer than this cannot be read into the option buffer and counts as missing.
constexpr size_t kMaxStringLength = 2047;

// The current directory as a directory prefix, ending with "/".
String DefaultDirectory() {
  std::string directory = platform::CurrentDirectory();
  if (directory.empty()) return String("./");
  if (directory.back() != '/') directory.push_back('/');
  return String(std::move(directory));
}

// One option: its registry name and where it lives in OptionValues.
struct StringOption {
  const char* name;
  String OptionValues::*field;
};
struct NumberOption {
  const char* name;
  uint32_t OptionValues::*field;
};

// Visits the nine options in the order they are held, loaded and saved.
template <typename OnString, typename OnNumber>
void ForEachOption(OnString on_string, OnNumber on_number) {
  on_string(StringOption{"WelcomeMessage", &OptionValues::welcome_message});
  on_number(NumberOption{"MaxUser", &OptionValues::max_user});
  on_string(StringOption{"UserInfoDirectory", &OptionValues::user_info_directory});
  on_string(StringOption{"AccountDirectory", &OptionValues::account_directory});
  on_number(NumberOption{"LoggingEnabled", &OptionValues::logging_enabled});
  on_number(NumberOption{"LogFileCreationDayOfWeek", &OptionValues::log_file_creation_day_of_week});
  on_number(NumberOption{"LogFileCreationHour", &OptionValues::log_file_creation_hour});
  on_number(NumberOption{"LogFileCreationMinute", &OptionValues::log_file_creation_minute});
  on_string(StringOption{"LogDirectory", &OptionValues::log_directory});
}

OptionValues Defaults() {
  OptionValues values;
  String directory = DefaultDirectory();
  values.user_info_directory = directory;
  values.account_directory = directory;
  values.log_directory = directory;
  return values;
}

RegistryValue StringValue(const String& text) { return RegistryValue{RegistryValue::Type::String, text.Std(), 0}; }
RegistryValue NumberValue(uint32_t number) { return RegistryValue{RegistryValue::Type::Dword, std::string(), number}; }

}  // namespace

ServiceOptions::ServiceOptions() : values_(Defaults()) {}

uint32_t ServiceOptions::Load() {
  const std::string key = kKey;
  const OptionValues defaults = Defaults();
  OptionValues loaded;
  std::vector<std::pair<std::string, RegistryValue>> missing;  // defaults to write back

  ForEachOption(
      [&](StringOption option) {
        std::optional<std::string> stored = Registry::QueryString(Hive::LocalMachine, key, option.name);
        if (stored && stored->size() <= kMaxStringLength) {
          loaded.*option.field = String(stored->c_str());  // the text up to a stored NUL
        } else {
          loaded.*option.field = defaults.*option.field;
          missing.emplace_back(option.name, StringValue(defaults.*option.field));
        }
      },
      [&](NumberOption option) {
        std::optional<uint32_t> stored = Registry::QueryDword(Hive::LocalMachine, key, option.name);
        loaded.*option.field = stored ? *stored : defaults.*option.field;
        if (!stored) missing.emplace_back(option.name, NumberValue(defaults.*option.field));
      });

  // The key is opened, not created: without it the defaults stay in memory only.
  if (!missing.empty()) Registry::SetValues(Hive::LocalMachine, key, missing, false);

  std::lock_guard<std::mutex> lock(mutex_);
  values_ = std::move(loaded);
  loaded_ = true;
  return 1;
}

uint32_t ServiceOptions::Save() {
  const OptionValues values = Get();
  std::vector<std::pair<std::string, RegistryValue>> all;
  ForEachOption([&](StringOption option) { all.emplace_back(option.name, StringValue(values.*option.field)); },
                [&](NumberOption option) { all.emplace_back(option.name, NumberValue(values.*option.field)); });
  Registry::SetValues(Hive::LocalMachine, kKey, all, false);  // errors are ignored
  return 1;
}

bool ServiceOptions::Loaded() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return loaded_;
}

OptionValues ServiceOptions::Get() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return values_;
}

void ServiceOptions::Set(const OptionValues& values) {
  std::lock_guard<std::mutex> lock(mutex_);
  values_ = values;
}

}  // namespace corvane
