// Helpers shared by the logging tests: a fixed time zone, local times for the test clock,
// thread-library threads, bounded waits and reading log files.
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

#include "runtime/semaphore.h"
#include "runtime/thread_lib.h"
#include "runtime/time_base.h"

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

// Polls `done` every few milliseconds for at most `limit`; true once it holds.
inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Runs `body(i)` for i in 0..count-1, each on a thread-library thread of its own (so it may send
// messages to daemons), and waits for all of them, at most `limit`. True when all finished.
inline bool RunOnLibraryThreads(int count, std::function<void(int)> body,
                                std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  struct Shared {
    std::function<void(int)> body;
    Semaphore finished;
    explicit Shared(std::function<void(int)> b, uint32_t n) : body(std::move(b)), finished(0, n) {}
  };
  struct Start {
    std::shared_ptr<Shared> shared;
    int index;
  };
  auto shared = std::make_shared<Shared>(std::move(body), static_cast<uint32_t>(count));
  int started = 0;
  for (int i = 0; i < count; ++i) {
    auto* start = new Start{shared, i};
    uint32_t id = ThreadCreate(
        [](void* argument) -> uint32_t {
          std::unique_ptr<Start> start(static_cast<Start*>(argument));
          start->shared->body(start->index);
          start->shared->finished.Release();
          return 0;
        },
        start);
    if (id == 0) {
      delete start;
      continue;
    }
    ThreadResume(id);
    ++started;
  }
  auto end = std::chrono::steady_clock::now() + limit;
  for (int i = 0; i < started; ++i) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !shared->finished.WaitTimed(static_cast<uint32_t>(left.count()))) return false;
  }
  return started == count;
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
