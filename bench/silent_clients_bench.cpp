// Resident memory per connected silent client: N clients (from many 127.0.0.N) connect to the
// Listener and send nothing, each holding a worker blocked in its header read. Also reports how
// long the stop takes to end all those workers.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "runtime/socket.h"
#include "runtime/thread_lib.h"
#include "server/client/listener.h"
#include "tests/support/process_counts.h"
#include "tools/protocol_client/loopback.h"

namespace corvane {
namespace {

using Steady = std::chrono::steady_clock;

using test::Threads;

long ResidentKb() {
  long pages_total = 0, pages_resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages_total, &pages_resident) != 2) pages_resident = 0;
    std::fclose(statm);
  }
  return pages_resident * (sysconf(_SC_PAGESIZE) / 1024);
}

bool WaitThreads(size_t wanted, bool at_least, int seconds) {
  auto deadline = Steady::now() + std::chrono::seconds(seconds);
  while (Steady::now() < deadline) {
    size_t now = Threads();
    if (at_least ? now >= wanted : now <= wanted) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void BM_SilentClients(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur < static_cast<rlim_t>(2 * clients + 100)) {
    state.SkipWithError("open-file limit too low for the client count");
    return;
  }
  for (auto _ : state) {
    Listener listener;
    listener.SetPort(0);
    listener.Start();
    size_t threads_before = Threads();
    long rss_before = ResidentKb();

    auto connect_start = Steady::now();
    std::vector<std::unique_ptr<Socket>> silent;
    silent.reserve(clients);
    int failed = 0;
    for (int i = 0; i < clients; ++i) {
      auto socket = std::make_unique<Socket>();
      if (!socket->BindAddress(LoopbackAddress(1 + i % 200).c_str(), 0) ||
          !socket->Connect("127.0.0.1", listener.Port())) {
        ++failed;
        continue;
      }
      silent.push_back(std::move(socket));
      // Keep within the listen backlog of 5: a connect beyond it waits for a SYN retransmission
      // (a second), which would measure the backlog rather than the memory.
      if (silent.size() % 4 == 0) WaitThreads(threads_before + silent.size(), true, 10);
    }
    // Every connection is served once its worker thread exists.
    bool all_served = WaitThreads(threads_before + silent.size(), true, 120);
    double connect_s = std::chrono::duration<double>(Steady::now() - connect_start).count();
    long rss_after = ResidentKb();

    auto stop_start = Steady::now();
    listener.Stop();
    double stop_ms = std::chrono::duration<double, std::milli>(Steady::now() - stop_start).count();
    silent.clear();
    WaitThreads(threads_before - 2, false, 30);  // the Listener's own two threads are gone too

    state.counters["clients"] = static_cast<double>(silent.capacity());
    state.counters["connect_failures"] = failed;
    state.counters["all_served"] = all_served ? 1 : 0;
    state.counters["rss_before_kb"] = static_cast<double>(rss_before);
    state.counters["rss_after_kb"] = static_cast<double>(rss_after);
    state.counters["rss_per_client_kb"] = static_cast<double>(rss_after - rss_before) / clients;
    state.counters["connect_s"] = connect_s;
    state.counters["stop_ms"] = stop_ms;
  }
}

BENCHMARK(BM_SilentClients)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace corvane

int main(int argc, char** argv) {
  corvane::ThreadLibInit(49999);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  corvane::ThreadLibShutdown();
  return 0;
}
