// Keep-alive monitor at scale: many signed-on connections on loopback whose clients echo every
// keep-alive byte. Measures the CPU time of the monitor's four threads (its message thread, the
// sender, the checker and the prober) per minute of wall time, first with no connections (an idle
// server) and then with all of them, and the resident memory each connection costs the server.
//
// The client side runs in a child process (one poll loop over all its connections), so that each
// side stays within the open-file limit and the client's work is not counted.
//
// Environment: CORVANE_BENCH_CONNECTIONS (default 10000), CORVANE_BENCH_SECONDS (length of each
// measured window in real seconds, default 60), CORVANE_BENCH_WARMUP (seconds between the last
// sign-on and the measured window, default 5).
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "runtime/clock.h"
#include "runtime/socket.h"
#include "runtime/thread_lib.h"
#include "server/client/keep_alive_monitor.h"
#include "server/client/online_directory.h"

namespace corvane {
namespace {

uint32_t EnvNumber(const char* name, uint32_t fallback) {
  const char* value = std::getenv(name);
  return value && *value ? static_cast<uint32_t>(std::strtoul(value, nullptr, 10)) : fallback;
}

void RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

std::set<pid_t> Tasks() {
  std::set<pid_t> tasks;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') tasks.insert(static_cast<pid_t>(std::atoi(entry->d_name)));
    closedir(dir);
  }
  return tasks;
}

// CPU time of one thread of this process, in nanoseconds (its per-thread CPU clock).
uint64_t ThreadCpuNs(pid_t tid) {
  clockid_t clock = (~static_cast<clockid_t>(tid) << 3) | 6;  // per-thread, scheduler clock
  timespec ts{};
  if (clock_gettime(clock, &ts) != 0) return 0;
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t ThreadsCpuNs(const std::set<pid_t>& tids) {
  uint64_t total = 0;
  for (pid_t tid : tids) total += ThreadCpuNs(tid);
  return total;
}

uint64_t ProcessCpuNs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t ResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
  return 0;
}

// The client process: connects `count` times from 127.0.0.2 onward (250 per address) and echoes
// every byte it receives, until the control pipe closes.
[[noreturn]] void RunClients(uint16_t port, uint32_t count, int control) {
  std::vector<pollfd> fds;
  fds.push_back({control, POLLIN, 0});
  for (uint32_t i = 0; i < count; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl(0x7F000002u + i / 250);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    target.sin_port = htons(port);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof(source)) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof(target)) != 0)
      _exit(2);
    fds.push_back({fd, POLLIN, 0});
  }
  char buffer[256];
  for (;;) {
    if (::poll(fds.data(), fds.size(), 1000) < 0) continue;
    if (fds[0].revents) _exit(0);
    for (size_t i = 1; i < fds.size(); ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      ssize_t got = ::recv(fds[i].fd, buffer, sizeof(buffer), MSG_DONTWAIT);
      if (got > 0) ::send(fds[i].fd, buffer, static_cast<size_t>(got), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (got == 0) fds[i].events = 0;  // closed by the server: stop watching it
    }
  }
}

struct Window {
  double monitor_ms_per_min;
  double process_ms_per_min;
};

// CPU of the monitor's threads and of the whole process over `seconds` of wall time.
Window Measure(const std::set<pid_t>& monitor_threads, uint32_t seconds) {
  auto wall_start = std::chrono::steady_clock::now();
  uint64_t monitor_start = ThreadsCpuNs(monitor_threads);
  uint64_t process_start = ProcessCpuNs();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  double wall_min = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count() / 60.0;
  return {static_cast<double>(ThreadsCpuNs(monitor_threads) - monitor_start) / 1e6 / wall_min,
          static_cast<double>(ProcessCpuNs() - process_start) / 1e6 / wall_min};
}

void BM_KeepAliveAtScale(benchmark::State& state) {
  const uint32_t connections = EnvNumber("CORVANE_BENCH_CONNECTIONS", 10000);
  const uint32_t seconds = EnvNumber("CORVANE_BENCH_SECONDS", 60);
  const uint32_t warmup = EnvNumber("CORVANE_BENCH_WARMUP", 5);
  RaiseOpenFileLimit();
  signal(SIGPIPE, SIG_IGN);

  for (auto _ : state) {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    socklen_t length = sizeof(address);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(listener, 4096) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      state.SkipWithError("cannot listen on loopback");
      return;
    }
    int control[2];
    if (pipe(control) != 0) {
      state.SkipWithError("no pipe");
      return;
    }
    pid_t child = fork();
    if (child == 0) {
      ::close(listener);
      ::close(control[1]);
      RunClients(ntohs(address.sin_port), connections, control[0]);
    }
    ::close(control[0]);

    ThreadLibInit(49999);
    KeepAliveMonitor monitor;
    OnlineDirectory directory(&monitor, nullptr);
    directory.Start();
    std::set<pid_t> before = Tasks();
    monitor.Start();
    std::set<pid_t> monitor_threads;
    for (pid_t tid : Tasks())
      if (!before.count(tid)) monitor_threads.insert(tid);

    // An idle server first.
    Window idle = Measure(monitor_threads, seconds);
    uint64_t rss_before = ResidentBytes();

    uint32_t added = 0;
    for (uint32_t i = 0; i < connections; ++i) {
      sockaddr_in peer{};
      socklen_t peer_length = sizeof(peer);
      int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &peer_length, SOCK_CLOEXEC);
      if (fd < 0) break;
      auto* socket = new Socket(fd, &peer, peer_length);
      OnlineUser user(String(("user" + std::to_string(i)).c_str()), socket->PeerAddressText(), Clock::Now(), socket, 0);
      if (directory.AddUser(user))
        ++added;
      else
        delete socket;
    }
    std::this_thread::sleep_for(std::chrono::seconds(warmup));
    uint64_t rss_after = ResidentBytes();
    Window busy = Measure(monitor_threads, seconds);
    uint32_t still_on = directory.CountUsers();

    directory.Stop();
    monitor.Stop();
    ::close(control[1]);
    int status = 0;
    waitpid(child, &status, 0);
    ::close(listener);

    state.counters["connections"] = added;
    state.counters["online_at_end"] = still_on;
    state.counters["monitor_threads"] = static_cast<double>(monitor_threads.size());
    state.counters["idle_monitor_cpu_ms_per_min"] = idle.monitor_ms_per_min;
    state.counters["idle_process_cpu_ms_per_min"] = idle.process_ms_per_min;
    state.counters["monitor_cpu_ms_per_min"] = busy.monitor_ms_per_min;
    state.counters["process_cpu_ms_per_min"] = busy.process_ms_per_min;
    state.counters["monitor_pct_of_one_core"] = busy.monitor_ms_per_min / 600.0;
    state.counters["rss_bytes_per_connection"] =
        added ? static_cast<double>(rss_after > rss_before ? rss_after - rss_before : 0) / added : 0;
  }
}

BENCHMARK(BM_KeepAliveAtScale)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace corvane

BENCHMARK_MAIN();
