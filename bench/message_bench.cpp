// One synchronous MsgSend → MsgReceive → MsgReply round trip between two threads, beside the
// plain hand-off it is built from: a mutex and condition variable round trip between two threads.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "runtime/thread_lib.h"

namespace corvane {
namespace {

constexpr uintptr_t kQuit = 0xFFFF;

// Answers every message with its first word plus one, until told to quit.
uint32_t EchoFunc(void*) {
  Message buffer;
  for (;;) {
    const uint32_t sender = MsgReceive(&buffer);
    if (!sender) continue;
    Message reply(buffer.data1 + 1, 0);
    MsgReply(sender, &reply);
    if (buffer.data1 == kQuit) return 0;
  }
}

void BM_MessageRoundTrip(benchmark::State& state) {
  ThreadLibInit(49999);
  const uint32_t echo = ThreadCreate(&EchoFunc, nullptr);
  ThreadResume(echo);
  uintptr_t i = 0;
  for (auto _ : state) {
    Message m(i, 0);
    if (MsgSend(echo, &m) == 0 || m.data1 != i + 1) state.SkipWithError("round trip failed");
    i = (i + 1) % kQuit;
  }
  Message quit(kQuit, 0);
  MsgSend(echo, &quit);
  ThreadJoin(echo, kWaitForever);
}
BENCHMARK(BM_MessageRoundTrip)->UseRealTime();

void BM_CondVarHandOff(benchmark::State& state) {
  std::mutex mutex;
  std::condition_variable changed;
  bool request = false, reply = false, quit = false;  // guarded by mutex
  uintptr_t word = 0;                                 // guarded by mutex
  std::thread partner([&] {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return request || quit; });
      if (quit) return;
      request = false;
      word += 1;
      reply = true;
      changed.notify_all();
    }
  });
  uintptr_t i = 0;
  for (auto _ : state) {
    std::unique_lock<std::mutex> lock(mutex);
    word = i;
    request = true;
    changed.notify_all();
    changed.wait(lock, [&] { return reply; });
    reply = false;
    if (word != i + 1) state.SkipWithError("hand-off failed");
    ++i;
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    quit = true;
  }
  changed.notify_all();
  partner.join();
}
BENCHMARK(BM_CondVarHandOff)->UseRealTime();

}  // namespace
}  // namespace corvane

BENCHMARK_MAIN();
