// Password verifications per second with the verifier's parameters, with 1, 2 and 16 requests at
// once, and the peak memory of the process. Sign-on rates are compared against these figures.
//   BM_CheckVerifier: the shared routine alone (hash of one password line).
//   BM_MakeVerifier:  making a new verifier (a password change).
#include <sys/resource.h>

#include <benchmark/benchmark.h>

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

void BM_MakeVerifier(benchmark::State& state) {
  String verifier;
  for (auto _ : state) benchmark::DoNotOptimize(MakeVerifier("correct horse", &verifier));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MakeVerifier)->Threads(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane

BENCHMARK_MAIN();
