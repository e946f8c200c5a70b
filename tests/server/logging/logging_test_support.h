// Helpers shared by the logging tests: a fixed time zone, local times for the test clock,
// and reading log files; bounded waits and library threads come from tests/support/library_threads.h.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/thread_lib.h"
#include "runtime/time_base.h"
#include "tests/support/library_threads.h"

namespace corvane::test {

// The thread library for the whole program, and UTC so that local times are fixed.
class LoggingEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    ThreadLibInit(997);
  }
  void TearDown() override {
    TimeBase::Reset();
    ThreadLibShutdown();
  }
};

inline TimeBase::WallClock::time_point LocalTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  return TimeBase::WallClock::from_time_t(std::mktime(&local));
}

inline std::tm LocalTm(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  return local;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The file's lines without their CR LF; a last line without CR LF is kept as it is (a torn line
// then shows up as a mismatch).
inline std::vector<std::string> ReadLines(const std::string& path) {
  std::string text = ReadFile(path);
  std::vector<std::string> lines;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find("\r\n", begin);
    if (end == std::string::npos) {
      lines.push_back(text.substr(begin));
      break;
    }
    lines.push_back(text.substr(begin, end - begin));
    begin = end + 2;
  }
  return lines;
}

}  // namespace corvane::test
