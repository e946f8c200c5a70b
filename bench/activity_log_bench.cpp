// The activity log under load: 8 threads logging at once. Reports the lines per second that reach
// the file, the time one Log call takes for its caller, and beside them a plain write of the same
// line to a file (by 8 threads on one append descriptor, and open-write-close per line as the
// LogWriter does it).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "runtime/clock.h"
#include "runtime/file.h"
#include "runtime/thread_lib.h"
#include "server/core/service_options.h"
#include "server/logging/activity_log.h"
#include "server/logging/scheduler.h"
#include "tests/support/library_threads.h"

namespace corvane {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kThreads = 8;
constexpr int kLinesPerThread = 2000;

std::string Directory() {
  static const std::string dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-bench-XXXXXX").string();
    return std::string(mkdtemp(pattern.data()) ? pattern : "/tmp");
  }();
  return dir;
}

const String& Text() {
  static const String text("alice, 127.0.0.2, bob, 127.0.0.3, Success");
  return text;
}

// range(0) threads each log kLinesPerThread lines; the iteration ends when the last line is in the
// file.
void BM_ActivityLog(benchmark::State& state) {
  // range(0) is the number of logging threads, 8 or 1 as registered below, so one iteration queues
  // 16000 or 2000 lines.
  const int threads = static_cast<int>(state.range(0));
  ServiceOptions options;
  OptionValues values = options.Get();
  values.log_directory = String(Directory() + "/");
  options.Set(values);
  Scheduler scheduler;
  std::atomic<uint64_t> written{0};
  // The writer callback counts a line only after AppendLine returns, so `written` tracks lines
  // handed to the file rather than lines queued; the wait loop below polls this counter.
  ActivityLog log(options, &scheduler, {}, [&written](const String& path, const String& line) {
    ActivityLog::AppendLine(path, line);
    written.fetch_add(1, std::memory_order_relaxed);
  });
  // Short-circuit order: the log is started only after the scheduler has started.
  if (!scheduler.Start() || !log.Start()) {
    state.SkipWithError("the log did not start");
    return;
  }
  std::atomic<uint64_t> call_ns{0}, refused{0};
  uint64_t total_lines = 0;
  double queue_seconds = 0;
  for (auto _ : state) {
    // The target is taken from the running count, so lines written in earlier iterations are not
    // counted again; for example, the first iteration with 8 threads waits for 0 + 8 × 2000 =
    // 16000.
    uint64_t target = written.load() + static_cast<uint64_t>(threads) * kLinesPerThread;
    auto begin = SteadyClock::now();
    // A false result means the worker threads did not all finish, and the iteration is abandoned.
    const bool finished = test::RunOnLibraryThreads(threads, [&](int) {
      uint64_t mine = 0;
      for (int n = 0; n < kLinesPerThread; ++n) {
        auto t0 = SteadyClock::now();
        if (!log.Log(LogEvent::CONNECT, Text())) refused.fetch_add(1);
        // Each thread sums its own call times and adds them to the shared atomic once, so the
        // timed calls do not contend on that counter.
        mine += std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() - t0).count();
      }
      call_ns.fetch_add(mine);
    });
    if (!finished) {
      state.SkipWithError("the logging threads did not finish");
      break;
    }
    // At this point every Log call has returned, but lines may still be waiting to reach the file.
    auto queued = SteadyClock::now();
    while (written.load() < target) std::this_thread::sleep_for(std::chrono::microseconds(200));
    auto end = SteadyClock::now();
    // The manual iteration time runs from the first call until the last line is written, so it
    // includes draining the queue.
    state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
    // Only the caller-side part is accumulated here, which gives lines_queued_per_s.
    queue_seconds += std::chrono::duration<double>(queued - begin).count();
    total_lines += static_cast<uint64_t>(threads) * kLinesPerThread;
  }
  state.counters["lines_written_per_s"] = benchmark::Counter(static_cast<double>(total_lines), benchmark::Counter::kIsRate);
  state.counters["lines_queued_per_s"] = static_cast<double>(total_lines) / queue_seconds;
  // Average nanoseconds per call converted to microseconds; for example, 32,000,000 ns over 16000
  // lines gives 2.0.
  state.counters["log_call_us"] = static_cast<double>(call_ns.load()) / 1000.0 / static_cast<double>(total_lines);
  state.counters["refused"] = static_cast<double>(refused.load());
  scheduler.Stop();
  log.Stop();
  std::filesystem::remove(log.Path().Std());
}
BENCHMARK(BM_ActivityLog)->ArgName("threads")->Arg(8)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same lines, formatted the same way, written by 8 threads straight to one file opened once
// for appending.
void BM_PlainWrite8Threads(benchmark::State& state) {
  std::string path = Directory() + "/plain.log";
  // With O_APPEND, each write from any thread lands at the current end of the file.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    state.SkipWithError("cannot open the file");
    return;
  }
  std::atomic<uint64_t> call_ns{0};
  uint64_t total_lines = 0;
  for (auto _ : state) {
    auto begin = SteadyClock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        uint64_t mine = 0;
        for (int n = 0; n < kLinesPerThread; ++n) {
          auto t0 = SteadyClock::now();
          // The line is formatted inside the timed span, so each measured write includes building
          // the timestamped line, as a Log call would.
          std::string line = Clock::Now().Std() + ", CONNECT, " + Text().Std() + "\r\n";
          benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
          mine += std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() - t0).count();
        }
        call_ns.fetch_add(mine);
      });
    }
    for (auto& thread : threads) thread.join();
    state.SetIterationTime(std::chrono::duration<double>(SteadyClock::now() - begin).count());
    total_lines += kThreads * kLinesPerThread;
  }
  ::close(fd);
  std::filesystem::remove(path);
  state.counters["lines_written_per_s"] = benchmark::Counter(static_cast<double>(total_lines), benchmark::Counter::kIsRate);
  state.counters["write_call_us"] = static_cast<double>(call_ns.load()) / 1000.0 / static_cast<double>(total_lines);
}
BENCHMARK(BM_PlainWrite8Threads)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The bare message round trip to a daemon that does nothing: the floor under a Log call.
class NullDaemon : public Daemon {
 protected:
  // Every message gets the reply 1 with no work, so only the send and reply path is measured.
  Word Handle(uint32_t, uint32_t, const Word*) override { return 1; }
};

void BM_EmptyDaemonSend(benchmark::State& state) {
  NullDaemon daemon;
  if (!daemon.Start()) {
    state.SkipWithError("the daemon did not start");
    return;
  }
  std::atomic<uint64_t> call_ns{0};
  uint64_t total = 0;
  for (auto _ : state) {
    auto begin = SteadyClock::now();
    // There is a single sender thread, and its 2000 sends are timed as one block.
    const bool finished = test::RunOnLibraryThreads(1, [&](int) {
      auto t0 = SteadyClock::now();
      for (int n = 0; n < kLinesPerThread; ++n) benchmark::DoNotOptimize(daemon.Send({100}));
      call_ns.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() - t0).count());
    });
    if (!finished) {
      state.SkipWithError("the sending thread did not finish");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(SteadyClock::now() - begin).count());
    total += kLinesPerThread;
  }
  // Total send nanoseconds over the message count, in microseconds per send.
  state.counters["send_us"] = static_cast<double>(call_ns.load()) / 1000.0 / static_cast<double>(total);
  daemon.Stop();
}
BENCHMARK(BM_EmptyDaemonSend)->UseManualTime()->Unit(benchmark::kMillisecond);

// One line per open-write-close, on one thread: the LogWriter's own cost per line.
void BM_OpenWriteClosePerLine(benchmark::State& state) {
  String path(Directory() + "/per-line.log");
  // The line is built once outside the loop, so only AppendLine is timed per iteration.
  String line(Clock::Now().Std() + ", CONNECT, " + Text().Std() + "\r\n");
  for (auto _ : state) ActivityLog::AppendLine(path, line);
  std::filesystem::remove(path.Std());
  // One item is one line, so the reported items rate is lines per second.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenWriteClosePerLine)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvane

int main(int argc, char** argv) {
  // The root sits inside the shared temporary directory, so it is deleted along with everything
  // else at the end of main.
  std::string root = corvane::Directory() + "/root";
  // The variable is set before the thread library is initialised and before any benchmark runs.
  setenv("CORVANE_ROOT", root.c_str(), 1);
  corvane::ThreadLibInit(4999);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  corvane::ThreadLibShutdown();
  std::filesystem::remove_all(corvane::Directory());
  return 0;
}
