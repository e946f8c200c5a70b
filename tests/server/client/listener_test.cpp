// The Listener end to end over loopback: the handshake table, dispatch and close rules, parallel
// slow clients, stops with clients still connected, and malformed input that must neither
// disturb others nor leak descriptors or threads.
#include "server/client/listener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/semaphore.h"
#include "runtime/thread_lib.h"
#include "server/client/handshake.h"
#include "server/client/payload.h"
#include "server/client/request_codes.h"
#include "server/client/wire_texts.h"
#include "tests/support/process_counts.h"
#include "tools/protocol_client/client_connection.h"
#include "tools/protocol_client/loopback.h"
#include "tools/protocol_client/payload_builder.h"

namespace corvane {
namespace {

using std::chrono::milliseconds;

class ThreadLibEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_NE(ThreadLibInit(49999), 0u); }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ThreadLibEnvironment);

using test::OpenDescriptors;
using test::Threads;

// Threads of the thread library are detached: give ended ones (of an earlier test too) a moment
// to leave before counting.
size_t QuietThreads() {
  for (int i = 0; i < 300 && Threads() > 1; ++i) std::this_thread::sleep_for(milliseconds(10));
  return Threads();
}

bool SettlesTo(size_t descriptors, size_t threads) {
  for (int i = 0; i < 300; ++i) {
    if (OpenDescriptors() == descriptors && Threads() == threads) return true;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return false;
}

// What the test handlers share with the test.
struct HandlerState {
  std::mutex mutex;
  std::vector<std::unique_ptr<Socket>> kept;  // guarded by mutex: connections of "signed-on" users
  Semaphore kill_seen;                        // the stop reached a worker
};

// Stand-ins for the real handlers:
// 1002 echoes two length-prefixed fields as "a+b" (status 0 when the lengths overrun the payload);
// 1000 "signs on" (keeps the connection) when the length is 1 and fails otherwise;
// 1010 holds its worker for a second, ignoring the stop, after reporting that the stop came.
class TestHandler : public RequestHandlerBase {
 public:
  explicit TestHandler(HandlerState* state) : state_(state) {}

  uint32_t IpQuery(Socket* connection, FrameHeader* header) override {
    Payload payload;
    if (payload.Receive(connection, header->length) != Payload::Outcome::kReceived) return 0;
    std::vector<String> fields;
    bool whole = payload.Fields(2, &fields);
    String text = whole ? fields[0] + "+" + fields[1] : String();
    if (!SendReply(connection, header->stamp, whole ? kStatusSuccess : kStatusFailure, text)) return 0;
    connection->WaitClose();
    return whole ? 1 : 0;
  }

  uint32_t Connect(Socket* connection, FrameHeader* header) override {
    if (header->length != 1) return 0;
    std::lock_guard<std::mutex> hold(state_->mutex);
    state_->kept.emplace_back(connection);
    return 1;
  }

  uint32_t ProxyIpQuery(Socket*, FrameHeader*) override {
    ThreadSetInterrupt([this] { state_->kill_seen.Release(); });
    std::this_thread::sleep_for(milliseconds(1000));
    ThreadSetInterrupt({});
    return 0;
  }

 private:
  HandlerState* state_;
};

class ListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    listener_.SetPort(0);
    listener_.SetHandlerFactory([this](const ClientServices&) { return std::make_unique<TestHandler>(&state_); });
  }
  void TearDown() override { listener_.Stop(); }

  void Start() {
    ASSERT_NE(listener_.Start(), 0u);
    port_ = listener_.Port();
    ASSERT_NE(port_, 0);
  }

  std::unique_ptr<ClientConnection> Client(uint32_t n) {
    auto client = std::make_unique<ClientConnection>(LoopbackAddress(n));
    EXPECT_TRUE(client->Connect("127.0.0.1", port_));
    return client;
  }

  HandlerState state_;
  Listener listener_;
  uint16_t port_ = 0;
};

TEST_F(ListenerTest, StampTable) {
  Start();
  const std::string version_text = std::string(kVersionRefusalPrefix) + kProductWebAddress;
  struct Case {
    uint32_t stamp;
    bool answered;
    uint32_t status;
    std::string text;
  } cases[] = {
      {0x0013FFEC, true, 1, ""},
      {0x0013FFED, false, 0, ""},
      {0x0023FFDC, true, 0, kKindRefusalText},
      {0x0012FFED, true, 0, version_text},
      {0x0014FFEB, true, 0, version_text},
  };
  uint32_t n = 10;
  for (const Case& c : cases) {
    auto client = Client(n++);
    ASSERT_TRUE(client->SendHeader(FrameHeader{c.stamp, 1016, 0}));
    Frame ack;
    if (!c.answered) {
      uint32_t extra = 99;
      EXPECT_TRUE(client->WaitServerClose(5000, &extra)) << std::hex << c.stamp;
      EXPECT_EQ(extra, 0u) << std::hex << c.stamp;
      continue;
    }
    ASSERT_TRUE(client->ReadFrame(&ack)) << std::hex << c.stamp;
    EXPECT_EQ(ack.header.stamp, c.stamp);
    EXPECT_EQ(ack.header.code, c.status);
    EXPECT_EQ(ack.payload, c.text);
    if (c.status == 0) {
      // A refused client is waited for: nothing more comes until it closes.
      EXPECT_FALSE(client->WaitServerClose(100)) << std::hex << c.stamp;
    } else {
      // 1016 has no handler: acknowledged, then closed without another frame.
      uint32_t extra = 99;
      EXPECT_TRUE(client->WaitServerClose(5000, &extra));
      EXPECT_EQ(extra, 0u);
    }
  }
}

TEST_F(ListenerTest, RepliesEchoTheRequestStampAndLargeRequestsAreRefused) {
  Start();
  auto client = Client(20);
  Frame ack, reply;
  ASSERT_TRUE(client->Request(kRequestIpQuery, LengthPrefixed({"ab", "c"}), &ack, &reply));
  EXPECT_EQ(ack.header.stamp, 0x0013FFECu);
  EXPECT_EQ(reply.header.stamp, 0x0013FFECu);
  EXPECT_EQ(reply.header.code, 1u);
  EXPECT_EQ(reply.payload, "ab+c");

  auto large = Client(21);
  ASSERT_TRUE(large->Handshake(kRequestIpQuery, kMaxRequestLength + 1, &ack));
  EXPECT_EQ(ack.header.code, 0u);
  EXPECT_EQ(ack.payload, kMemoryText);
}

TEST_F(ListenerTest, SuccessfulSignOnKeepsItsConnectionAndFailedOneIsClosed) {
  Start();
  auto kept = Client(30);
  Frame ack;
  ASSERT_TRUE(kept->Handshake(kRequestConnect, 1, &ack));
  auto failed = Client(31);
  ASSERT_TRUE(failed->Handshake(kRequestConnect, 0, &ack));
  EXPECT_TRUE(failed->WaitServerClose(5000));
  EXPECT_FALSE(kept->WaitServerClose(100)) << "the signed-on connection was closed";
  {
    std::lock_guard<std::mutex> hold(state_.mutex);
    ASSERT_EQ(state_.kept.size(), 1u);
    state_.kept.clear();  // the owner closes it
  }
  EXPECT_TRUE(kept->WaitServerClose(5000));
}

TEST_F(ListenerTest, TwoSlowClientsAreServedInParallel) {
  Start();
  std::string header(12, '\0');
  FrameHeader{kServerStamp.Word(), 1016, 0}.Encode(reinterpret_cast<uint8_t*>(header.data()));
  auto first = Client(40);
  auto second = Client(41);
  // The first sends half its header and stalls; the second is served meanwhile.
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(first->SendBytes(header.substr(i, 1)));
    ASSERT_TRUE(second->SendBytes(header.substr(i, 1)));
    std::this_thread::sleep_for(milliseconds(10));
  }
  for (int i = 6; i < 12; ++i) {
    ASSERT_TRUE(second->SendBytes(header.substr(i, 1)));
    std::this_thread::sleep_for(milliseconds(10));
  }
  Frame ack;
  ASSERT_TRUE(second->ReadFrame(&ack));
  EXPECT_EQ(ack.header.code, 1u);
  ASSERT_TRUE(first->SendBytes(header.substr(6)));
  ASSERT_TRUE(first->ReadFrame(&ack));
  EXPECT_EQ(ack.header.code, 1u);
}

TEST_F(ListenerTest, StopEndsASilentClientsWorkerWithoutWaitingForIt) {
  size_t threads = QuietThreads(), descriptors = OpenDescriptors();
  Start();
  auto silent = Client(50);
  // Connections are taken in order: once a later one is answered, the silent one has its worker.
  auto later = Client(51);
  Frame ack;
  ASSERT_TRUE(later->Handshake(1016, 0, &ack));
  later.reset();
  listener_.Stop();
  EXPECT_TRUE(silent->WaitServerClose(5000));
  silent.reset();
  EXPECT_TRUE(SettlesTo(descriptors, threads)) << OpenDescriptors() << " fds, " << Threads() << " threads; before "
                                               << descriptors << " fds, " << threads << " threads";
}

TEST_F(ListenerTest, ConnectionAcceptedDuringTheStopIsClosedUnanswered) {
  Start();
  auto busy = Client(60);
  Frame ack;
  ASSERT_TRUE(busy->Handshake(kRequestProxyIpQuery, 0, &ack));
  // Stop from a thread of the library, as the server's main thread is.
  auto stop = [](void* listener) { return static_cast<Listener*>(listener)->Stop(); };
  uint32_t stopper = ThreadCreate(stop, &listener_);
  ASSERT_NE(stopper, 0u);
  ThreadResume(stopper);
  // The stop has reached the busy worker: the Listener refuses hand-overs now, while its
  // listening socket is still open until that worker ends.
  ASSERT_EQ(state_.kill_seen.WaitTimed(5000), 1u);
  auto late = Client(61);
  late->SendHeader(FrameHeader{kServerStamp.Word(), 1016, 0});
  uint32_t extra = 99;
  EXPECT_TRUE(late->WaitServerClose(5000, &extra));
  EXPECT_EQ(extra, 0u) << "a connection accepted during the stop reached a worker";
  EXPECT_EQ(ThreadJoin(stopper, 10000), 1u);
}

TEST_F(ListenerTest, BadInputEndsOnlyItsOwnConnectionAndLeaksNothing) {
  size_t threads = QuietThreads(), descriptors = OpenDescriptors();
  Start();
  {
    auto garbage = Client(70);
    ASSERT_TRUE(garbage->SendBytes("GET / HTTP/1.0\r\n\r\n"));
    uint32_t extra = 99;
    EXPECT_TRUE(garbage->WaitServerClose(5000, &extra));
    EXPECT_EQ(extra, 0u);

    auto half = Client(71);
    ASSERT_TRUE(half->SendBytes(WordBytes(kServerStamp.Word()) + "\xEA\x03"));
    half->Close();

    auto silent = Client(72);

    auto cut = Client(73);
    Frame ack;
    ASSERT_TRUE(cut->Handshake(kRequestIpQuery, 20, &ack));
    ASSERT_TRUE(cut->SendBytes("12345"));
    cut->Close();

    auto overrun = Client(74);
    Frame reply;
    ASSERT_TRUE(overrun->Request(kRequestIpQuery, WordBytes(100) + WordBytes(1) + "ab", &ack, &reply));
    EXPECT_EQ(reply.header.code, 0u);
    EXPECT_EQ(reply.payload, "");

    auto good = Client(75);
    ASSERT_TRUE(good->Request(kRequestIpQuery, LengthPrefixed({"x", "y"}), &ack, &reply));
    EXPECT_EQ(reply.header.code, 1u);
    EXPECT_EQ(reply.payload, "x+y");
    listener_.Stop();  // the silent client is still connected
  }
  EXPECT_TRUE(SettlesTo(descriptors, threads)) << OpenDescriptors() << " fds, " << Threads() << " threads; before "
                                               << descriptors << " fds, " << threads << " threads";
}

TEST_F(ListenerTest, RestartsAfterAStop) {
  Start();
  listener_.Stop();
  Start();
  auto client = Client(80);
  Frame ack;
  ASSERT_TRUE(client->Handshake(1016, 0, &ack));
  EXPECT_EQ(ack.header.code, 1u);
}

}  // namespace
}  // namespace corvane
