// Password verifications per second with the verifier's parameters, with 1, 2 and 16 requests at
// once, and the peak memory of the process. Sign-on rates are compared against these figures.
//   BM_CheckVerifier:       the shared routine alone (hash of one password line).
//   BM_StoreVerifyPassword: the AccountStore's VerifyPassword message, as a sign-on sends it
//                           (worker thread, file lock, account file read, hash); each bench
//                           thread signs on its own account.
//   BM_MakeVerifier:        making a new verifier (a password change).
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <string>

#include "runtime/thread_lib.h"
#include "server/core/service_options.h"
#include "server/userdata/account_store.h"
#include "tests/support/account_files.h"
#include "tests/support/temp_dir.h"
#include "userdata/password_verifier.h"

namespace corvane {
namespace {

double PeakRssMiB() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

const String& StoredVerifier() {
  static const String verifier = [] {
    String v;
    MakeVerifier("correct horse", &v);
    return v;
  }();
  return verifier;
}

void BM_CheckVerifier(benchmark::State& state) {
  const String& verifier = StoredVerifier();
  if (state.thread_index() == 0) VerifierGate::ResetPeak();
  uint32_t matched = 0;
  for (auto _ : state) matched += CheckVerifier(verifier, "correct horse");
  if (matched != state.iterations()) state.SkipWithError("a verification failed");
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    state.counters["gate_limit"] = VerifierGate::Limit();
    state.counters["gate_peak"] = VerifierGate::Peak();
    state.counters["peak_rss_MiB"] = PeakRssMiB();
  }
}
BENCHMARK(BM_CheckVerifier)->Threads(1)->Threads(2)->Threads(16)->UseRealTime()->Unit(benchmark::kMillisecond);

constexpr int kAccounts = 16;

String AccountName(int i) { return String("user" + std::to_string(i)); }

// A running store over kAccounts accounts whose password is "correct horse". It lives until the
// process ends (a daemon is not destroyed while running).
AccountStore& Store() {
  static test::TempDir dir;
  static AccountStore* store = [] {
    ThreadLibInit(997);
    const std::string accounts = dir.Path() + "/accounts/";
    for (int i = 0; i < kAccounts; ++i) {
      test::WriteAccountFile(accounts, AccountName(i),
                             AccountName(i).Std() + "\r\n" + StoredVerifier().Std() + "\r\nFirst\r\nLast\r\n\r\n\r\n");
    }
    auto* options = new ServiceOptions();
    OptionValues values = options->Get();
    values.account_directory = String(accounts);
    options->Set(values);
    auto* s = new AccountStore(*options);
    s->Start();
    return s;
  }();
  return *store;
}

void BM_StoreVerifyPassword(benchmark::State& state) {
  AccountStore& store = Store();
  ThreadLibInit(997);  // each bench thread sends as a thread of the library
  const String name = AccountName(state.thread_index() % kAccounts);
  const String password = "correct horse";
  if (state.thread_index() == 0) VerifierGate::ResetPeak();
  uint32_t accepted = 0;
  for (auto _ : state) {
    VerifyResult result;
    accepted += store.VerifyPassword(name, password, &result);
  }
  if (accepted != state.iterations()) state.SkipWithError("a verification failed");
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    state.counters["gate_peak"] = VerifierGate::Peak();
    state.counters["peak_rss_MiB"] = PeakRssMiB();
  }
}
BENCHMARK(BM_StoreVerifyPassword)->Threads(1)->Threads(2)->Threads(16)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_MakeVerifier(benchmark::State& state) {
  String verifier;
  for (auto _ : state) benchmark::DoNotOptimize(MakeVerifier("correct horse", &verifier));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MakeVerifier)->Threads(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane

BENCHMARK_MAIN();
