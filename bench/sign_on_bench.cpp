// Sign-ons per second through a Listener in this process, with the server's components as the
// Server wires them (activity log writing to a file, account store, directory, keep-alive
// monitor). Each simulated client binds its own loopback address.
//   BM_SignOnAndStay/users/clients/hashed: connect, handshake, sign on, and stay connected, until
//     `users` are online (listed in the directory); also the memory each online user adds.
//   BM_SignOnAndLeave/users/clients/hashed: the same sign-ons, each client closing at once after
//     the welcome.
// `clients` sign-ons run at once. hashed=1: accounts with Argon2id verifiers, as Ledgerist makes
// them, so the password check bounds the rate (compare password_verify_bench); hashed=0: an
// old-style clear password line, which shows the server's own cost without the hash.
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/thread_lib.h"
#include "server/client/online_directory.h"
#include "server/core/service_options.h"
#include "tests/support/account_files.h"
#include "tests/support/in_process_server.h"
#include "tests/support/temp_dir.h"
#include "tools/protocol_client/loopback.h"
#include "tools/protocol_client/sign_on_session.h"
#include "userdata/password_verifier.h"

namespace corvane {
namespace {

constexpr int kMaxUsers = 5000;
constexpr const char* kPassword = "correct horse";

// Resident and peak resident memory of the process, in KiB.
long StatusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line))
    if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
  return 0;
}

std::string UserName(int i) { return "user" + std::to_string(i); }

// Account files for kMaxUsers users under two directories: verifiers, and clear lines. Made once.
struct Accounts {
  test::TempDir dir;
  std::string hashed = dir.Path() + "/hashed/";
  std::string clear = dir.Path() + "/clear/";

  Accounts() {
    String verifier;
    MakeVerifier(kPassword, &verifier);  // one verifier for all: each check costs the same
    for (int i = 0; i < kMaxUsers; ++i) {
      Write(hashed, UserName(i), verifier.Std());
      Write(clear, UserName(i), kPassword);
    }
  }
  static void Write(const std::string& directory, const std::string& name, const std::string& line2) {
    test::WriteAccountFile(directory, String(name), name + "\r\n" + line2 + "\r\n\r\n\r\n\r\n\r\n");
  }
};

Accounts& SharedAccounts() {
  static Accounts* accounts = new Accounts();
  return *accounts;
}

// The components a sign-on reaches, started and stopped in the server's orders.
class BenchServer {
 public:
  explicit BenchServer(const std::string& accounts) : server_(Values(accounts)) { started_ = server_.Start(); }
  bool Started() const { return started_; }
  uint16_t Port() const { return server_.Port(); }
  OnlineDirectory& Directory() { return server_.Directory(); }

 private:
  OptionValues Values(const std::string& accounts) const {
    OptionValues values = ServiceOptions().Get();
    values.max_user = 100000;
    values.account_directory = String(accounts);
    values.logging_enabled = 1;
    values.log_directory = String(logs_.Path() + "/");
    return values;
  }

  test::TempDir logs_;
  test::InProcessServer server_;
  bool started_ = false;
};

void Prepare() {
  static bool done = [] {
    ThreadLibInit(49999);
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    SharedAccounts();
    return true;
  }();
  (void)done;
}

bool WaitCount(OnlineDirectory& directory, uint32_t count, std::chrono::seconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (directory.CountUsers() != count) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void RunSignOns(benchmark::State& state, bool stay) {
  Prepare();
  const int users = static_cast<int>(state.range(0));
  const int clients = static_cast<int>(state.range(1));
  const bool hashed = state.range(2) != 0;
  Accounts& accounts = SharedAccounts();
  double rss_per_user_kib = 0;
  double peak_rss_mib = 0;
  for (auto _ : state) {
    BenchServer server(hashed ? accounts.hashed : accounts.clear);
    if (!server.Started()) {
      state.SkipWithError("the server did not start");
      return;
    }
    // Sessions and their sockets exist before the baseline, so the difference is the server's.
    std::vector<std::unique_ptr<SignOnSession>> sessions;
    for (int i = 0; i < users; ++i) {
      ServerEndpoint endpoint;
      endpoint.port = server.Port();
      endpoint.local_address = LoopbackAddress(static_cast<uint32_t>(i + 1));
      endpoint.timeout_ms = 60000;
      sessions.push_back(std::make_unique<SignOnSession>(endpoint));
    }
    const long rss_before = StatusKiB("VmRSS");
    std::atomic<int> failed{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
      threads.emplace_back([&, c] {
        for (int i = c; i < users; i += clients) {
          if (!sessions[i]->SignOn(UserName(i), kPassword).SignedOn()) ++failed;
          if (!stay) sessions[i]->Close();
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    // Signed on means listed: the directory adds each user right after its welcome.
    if (stay && !WaitCount(server.Directory(), static_cast<uint32_t>(users), std::chrono::seconds(60))) ++failed;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    if (failed.load() != 0) {
      state.SkipWithError("sign-ons failed");
      return;
    }
    if (stay) rss_per_user_kib = static_cast<double>(StatusKiB("VmRSS") - rss_before) / users;
    peak_rss_mib = static_cast<double>(StatusKiB("VmHWM")) / 1024.0;
    state.counters["signons_per_s"] = users / seconds;
  }
  state.SetItemsProcessed(state.iterations() * users);
  if (stay) state.counters["rss_per_user_KiB"] = rss_per_user_kib;
  state.counters["peak_rss_MiB"] = peak_rss_mib;
}

void BM_SignOnAndStay(benchmark::State& state) { RunSignOns(state, true); }
void BM_SignOnAndLeave(benchmark::State& state) { RunSignOns(state, false); }

BENCHMARK(BM_SignOnAndStay)
    ->Args({1000, 4, 1})
    ->Args({kMaxUsers, 4, 1})
    ->Args({kMaxUsers, 4, 0})
    ->Args({kMaxUsers, 1, 0})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_SignOnAndLeave)
    ->Args({kMaxUsers, 4, 1})
    ->Args({kMaxUsers, 4, 0})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace corvane

BENCHMARK_MAIN();
