// Relay throughput: a stream of 256 MiB in frames of 64 KiB (plus their 12-byte headers) from one
// client to another on loopback, through a relayed call of the server in this process (a caller's
// PROXYCALL paired with the PROXYANSWER of a callee behind a proxy), and, in the same iterations,
// through socat relaying one TCP connection to another (with its default block size, and with a
// block of 102400 bytes, the relay's chunk), with the same writer and reader. The streams take
// turns, so that the machine's load falls on all alike.
// Counters, for each relay: <relay>_MiB_per_s (the stream's bytes over the wall time) and
// <relay>_cpu_s_per_GiB, the CPU time of the relaying side only (the server's threads: the
// process's CPU time less the writer's and reader's; socat: the child's own CPU time); and
// server_vs_socat, server_vs_socat_b102400: the server's throughput as a share of socat's.
// The manual time is the server's stream.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/thread_lib.h"
#include "server/client/frame_header.h"
#include "server/core/service_options.h"
#include "tests/support/account_files.h"
#include "tests/support/in_process_server.h"
#include "tests/support/temp_dir.h"
#include "tools/protocol_client/loopback.h"
#include "tools/protocol_client/proxy_session.h"
#include "tools/protocol_client/sign_on_session.h"

extern char** environ;

namespace corvane {
namespace {

constexpr uint32_t kFramePayload = 64 * 1024;
constexpr uint64_t kStreamPayload = 256ull * 1024 * 1024;
constexpr uint32_t kFrames = static_cast<uint32_t>(kStreamPayload / kFramePayload);
constexpr uint64_t kStreamBytes = static_cast<uint64_t>(kFrames) * (FrameHeader::kSize + kFramePayload);

double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double Seconds(const timeval& value) {
  return static_cast<double>(value.tv_sec) + static_cast<double>(value.tv_usec) / 1e6;
}

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

// Writes the stream's frames on `fd`, then shuts the writing side down. The thread's CPU time.
double WriteStream(int fd, bool* ok) {
  const double start = ThreadCpuSeconds();
  std::vector<uint8_t> frame(FrameHeader::kSize + kFramePayload);
  for (size_t i = FrameHeader::kSize; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 131);
  *ok = true;
  for (uint32_t n = 0; n < kFrames && *ok; ++n) {
    FrameHeader{0x0013FFEC, n, kFramePayload}.Encode(frame.data());
    for (size_t sent = 0; sent < frame.size();) {
      ssize_t got = ::send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        *ok = false;
        break;
      }
      sent += static_cast<size_t>(got);
    }
  }
  ::shutdown(fd, SHUT_WR);
  return ThreadCpuSeconds() - start;
}

// Reads until the peer closes; the bytes read. The thread's CPU time in *cpu.
uint64_t ReadStream(int fd, double* cpu) {
  const double start = ThreadCpuSeconds();
  std::vector<uint8_t> buffer(256 * 1024);
  uint64_t total = 0;
  for (;;) {
    ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    total += static_cast<uint64_t>(got);
  }
  *cpu = ThreadCpuSeconds() - start;
  return total;
}

// The components a relayed call reaches, over one account file with a clear password line (the
// sign-on is not what is measured).
class BenchServer {
 public:
  BenchServer() : server_(Values()) {
    test::WriteAccountFile(accounts_, String("callee"), "callee\r\npw\r\n\r\n\r\n\r\n\r\n");
    started_ = server_.Start();
  }
  bool Started() const { return started_; }
  ServerEndpoint Endpoint(uint32_t host) const { return server_.Endpoint(host); }

 private:
  OptionValues Values() const {
    OptionValues values = ServiceOptions().Get();
    values.account_directory = String(accounts_);
    values.logging_enabled = 1;
    values.log_directory = String(dir_.Path() + "/");
    return values;
  }

  test::TempDir dir_;
  std::string accounts_ = dir_.Path() + "/accounts/";
  test::InProcessServer server_;
  bool started_ = false;
};

void Prepare() {
  static bool done = [] {
    ThreadLibInit(49999);
    return true;
  }();
  (void)done;
}

// Time and relay CPU of the streams of one relay.
struct Tally {
  double wall = 0;
  double cpu = 0;
  uint64_t streams = 0;

  void Add(double seconds, double relay_cpu) {
    wall += seconds;
    cpu += relay_cpu;
    ++streams;
  }
  double GiB() const { return static_cast<double>(kStreamBytes) * static_cast<double>(streams) / (1 << 30); }
  double MiBPerSecond() const { return GiB() * 1024.0 / wall; }
  double CpuPerGiB() const { return cpu / GiB(); }
};

// The server with a callee behind a proxy signed on; each stream runs over a new call to it.
class ServerRelay {
 public:
  // "" when the callee is signed on with its link open; else what failed.
  std::string Prepare() {
    if (!server_.Started()) return "the server did not start";
    bool linked = false;
    const bool signed_on = callee_
                               .SignOn("callee", "pw", true,
                                       [&](uint32_t token) {
                                         link_ = std::make_unique<ProxyLink>(server_.Endpoint(2));
                                         linked = link_->Open(token).Succeeded();
                                       })
                               .SignedOn();
    if (!signed_on || !linked) return "the callee did not sign on";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the directory adds the callee
    return std::string();
  }

  // One stream over a new call: its seconds and the server's CPU time; false when it failed.
  bool Stream(double* seconds, double* cpu) {
    RelayedCall caller(server_.Endpoint(3));
    auto called = std::async(std::launch::async, [&] { return caller.Call("callee", 10000); });
    uint32_t token = 0;
    RelayedCall answerer(server_.Endpoint(2));
    const bool answered = link_->WaitCallNotice(&token, 10000) && answerer.Answer(token, 10000).Succeeded();
    if (!called.get().Succeeded() || !answered) return false;
    const double cpu_before = ProcessCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    bool written = false;
    double writer_cpu = 0, reader_cpu = 0;
    std::thread writer([&] { writer_cpu = WriteStream(caller.connection().socket().Handle(), &written); });
    const uint64_t read = ReadStream(answerer.connection().socket().Handle(), &reader_cpu);
    writer.join();
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    *cpu = ProcessCpuSeconds() - cpu_before - writer_cpu - reader_cpu;
    return written && read == kStreamBytes;
  }

 private:
  BenchServer server_;
  SignOnSession callee_{server_.Endpoint(2)};
  std::unique_ptr<ProxyLink> link_;
};

// A listening socket on 127.0.0.1 at a free port; -1 on failure.
int ListenOn(uint16_t* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return -1;
  }
  socklen_t length = sizeof(address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  *port = ntohs(address.sin_port);
  return fd;
}

// Connects to 127.0.0.1:port, retrying for up to 5 s while nobody listens yet.
int ConnectTo(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  for (int attempt = 0; attempt < 500; ++attempt) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) return fd;
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

// One stream through a socat started for it (`block` 0: socat's default block size): its seconds
// and socat's CPU time. "" when the stream arrived whole; else what failed.
std::string SocatStream(long block, double* seconds, double* cpu) {
  uint16_t sink_port = 0;
  const int sink = ListenOn(&sink_port);
  const uint16_t relay_port = PickFreePort();
  if (sink < 0 || relay_port == 0) return "no ports";
  std::vector<std::string> arguments = {"socat"};
  if (block != 0) {
    arguments.push_back("-b");
    arguments.push_back(std::to_string(block));
  }
  arguments.push_back("TCP4-LISTEN:" + std::to_string(relay_port) + ",bind=127.0.0.1,reuseaddr");
  arguments.push_back("TCP4:127.0.0.1:" + std::to_string(sink_port));
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawnp(&child, "socat", nullptr, nullptr, argv.data(), environ) != 0) {
    ::close(sink);
    return "socat is not installed (scripts/install-deps.sh installs it)";
  }
  const int source = ConnectTo(relay_port);
  const int received = source >= 0 ? ::accept4(sink, nullptr, nullptr, SOCK_CLOEXEC) : -1;
  ::close(sink);
  if (received < 0) {
    if (source >= 0) ::close(source);
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
    return "socat did not relay";
  }
  const auto start = std::chrono::steady_clock::now();
  bool written = false;
  double writer_cpu = 0, reader_cpu = 0;
  std::thread writer([&] { writer_cpu = WriteStream(source, &written); });
  const uint64_t read = ReadStream(received, &reader_cpu);
  writer.join();
  *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ::close(source);
  ::close(received);
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  *cpu = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  return written && read == kStreamBytes ? std::string() : "the stream through socat did not arrive whole";
}

void BM_RelayBesideSocat(benchmark::State& state) {
  Prepare();
  ServerRelay server;
  std::string failure = server.Prepare();
  if (!failure.empty()) {
    state.SkipWithError(failure.c_str());
    return;
  }
  Tally through_server, through_socat, through_socat_chunk;
  for (auto _ : state) {
    double seconds = 0, cpu = 0;
    if (!server.Stream(&seconds, &cpu)) {
      state.SkipWithError("the stream through the server did not arrive whole");
      return;
    }
    state.SetIterationTime(seconds);
    through_server.Add(seconds, cpu);
    for (long block : {0L, 102400L}) {
      failure = SocatStream(block, &seconds, &cpu);
      if (!failure.empty()) {
        state.SkipWithError(failure.c_str());
        return;
      }
      (block == 0 ? through_socat : through_socat_chunk).Add(seconds, cpu);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(kStreamBytes * through_server.streams));
  state.counters["server_MiB_per_s"] = through_server.MiBPerSecond();
  state.counters["server_cpu_s_per_GiB"] = through_server.CpuPerGiB();
  state.counters["socat_MiB_per_s"] = through_socat.MiBPerSecond();
  state.counters["socat_cpu_s_per_GiB"] = through_socat.CpuPerGiB();
  state.counters["socat_b102400_MiB_per_s"] = through_socat_chunk.MiBPerSecond();
  state.counters["socat_b102400_cpu_s_per_GiB"] = through_socat_chunk.CpuPerGiB();
  state.counters["server_vs_socat"] = through_server.MiBPerSecond() / through_socat.MiBPerSecond();
  state.counters["server_vs_socat_b102400"] = through_server.MiBPerSecond() / through_socat_chunk.MiBPerSecond();
}

BENCHMARK(BM_RelayBesideSocat)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane

BENCHMARK_MAIN();
