// Handshakes per second through the Listener (code 1016: connect, header, acknowledgement,
// close) beside a bare accept-and-close loop on the same machine in the same run, both driven
// by the same loopback load generator (each generator thread from its own 127.0.0.N).
#include <benchmark/benchmark.h>

#include <memory>
#include <thread>

#include "runtime/socket.h"
#include "runtime/thread_lib.h"
#include "server/client/frame_header.h"
#include "server/client/listener.h"
#include "server/client/version_stamp.h"
#include "tools/protocol_client/client_connection.h"
#include "tools/protocol_client/loopback.h"

namespace corvane {
namespace {

// The baseline: a thread that accepts and at once closes, nothing else.
class BareAcceptLoop {
 public:
  BareAcceptLoop() {
    listening_.Bind(0);
    listening_.Listen();
    thread_ = std::thread([this] {
      while (Socket* connection = listening_.Accept()) {
        connection->Close();
        delete connection;
      }
    });
  }
  ~BareAcceptLoop() {
    listening_.Close();
    thread_.join();
  }
  uint16_t Port() const { return listening_.LocalPort(); }

 private:
  Socket listening_;
  std::thread thread_;
};

// One connection as a client makes it; with `handshake`, the 1016 header and its acknowledgement.
bool OneConnection(const std::string& local, uint16_t port, bool handshake) {
  ClientConnection client(local);
  if (!client.Connect("127.0.0.1", port)) return false;
  if (handshake) {
    Frame ack;
    if (!client.Handshake(1016, 0, &ack) || ack.header.code != kStatusSuccess) return false;
  }
  return client.WaitServerClose();
}

std::unique_ptr<BareAcceptLoop> g_bare;
std::unique_ptr<Listener> g_listener;

void BM_BareAcceptClose(benchmark::State& state) {
  std::string local = LoopbackAddress(100 + state.thread_index());
  uint64_t failures = 0;
  for (auto _ : state) {
    if (!OneConnection(local, g_bare->Port(), false)) ++failures;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["failures"] = static_cast<double>(failures);
}

void BM_Handshake1016(benchmark::State& state) {
  std::string local = LoopbackAddress(120 + state.thread_index());
  uint64_t failures = 0;
  for (auto _ : state) {
    if (!OneConnection(local, g_listener->Port(), true)) ++failures;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["failures"] = static_cast<double>(failures);
}

// Up to 4 generators: the listen backlog is 5 pending connections.
BENCHMARK(BM_BareAcceptClose)->Threads(1)->Threads(4)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Handshake1016)->Threads(1)->Threads(4)->UseRealTime()->MinTime(2.0);

}  // namespace
}  // namespace corvane

int main(int argc, char** argv) {
  using namespace corvane;
  ThreadLibInit(49999);
  g_bare = std::make_unique<BareAcceptLoop>();
  g_listener = std::make_unique<Listener>();
  g_listener->SetPort(0);
  g_listener->Start();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_listener->Stop();
  g_listener.reset();
  g_bare.reset();
  ThreadLibShutdown();
  return 0;
}
