/*
 * Exercises Socket and the stream helpers over loopback TCP: the fixture binds a listener on a
 * system-chosen port and connects one client to it, and each test drives sends, receives, closes
 * and one-byte probes between the two ends. Several tests use a second thread that closes or sends
 * after a short sleep, to check that blocked calls return. Failed calls return 0 and leave a
 * reason in LastError, either an errno value or one of the kSocket constants. TearDown resets
 * TimeBase because one test speeds up the clock.
 */
#include "runtime/socket.h"

#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "runtime/stream_helpers.h"
#include "runtime/time_base.h"

namespace corvane {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A listening socket on a free port and one connection to it: `client` and its accepted peer.
class SocketPair : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(listener_.Bind(0));
    ASSERT_TRUE(listener_.Listen());
    port_ = listener_.LocalPort();
    ASSERT_NE(port_, 0);
    ConnectPair();
  }
  void TearDown() override { TimeBase::Reset(); }

  // Tests call this again when they need a fresh connection; resetting the unique_ptrs drops the
  // previous pair.
  void ConnectPair() {
    client_ = std::make_unique<Socket>();
    ASSERT_TRUE(client_->Connect("127.0.0.1", port_)) << client_->LastError();
    server_.reset(listener_.Accept());
    ASSERT_NE(server_, nullptr);
  }

  static bool WaitReadable(Socket& socket) {
    pollfd entry{socket.Handle(), POLLIN, 0};
    // Waits up to 2000 ms for readability, so the one-byte checks below see data or end of stream
    // that has actually arrived.
    return poll(&entry, 1, 2000) == 1;
  }

  Socket listener_;
  uint16_t port_ = 0;
  std::unique_ptr<Socket> client_;
  std::unique_ptr<Socket> server_;
};

// A port on which nothing listens: bound for a moment and released.
uint16_t UnusedPort() {
  Socket probe;
  probe.Bind(0);
  // The probe goes out of scope on return, leaving the port with no listener so connects to it are
  // refused.
  return probe.LocalPort();
}

TEST_F(SocketPair, StreamHelpersRefuseEmptyRequests) {
  char buffer[4] = {};
  // Zero lengths and null buffers count as failure (0), not as an empty success.
  EXPECT_EQ(ReceiveAll(server_.get(), buffer, 0), 0u);
  EXPECT_EQ(ReceiveAll(server_.get(), nullptr, 4), 0u);
  EXPECT_EQ(SendAll(client_.get(), buffer, 0), 0u);
  EXPECT_EQ(ReceiveAllTimed(nullptr, buffer, 4, 1), 0u);
  Socket closed;
  closed.Close();
  EXPECT_EQ(SendAll(&closed, buffer, 4), 0u);
}

TEST_F(SocketPair, WholeBlocksTravelAcrossManyReceives) {
  // A block this size makes the helpers loop over several partial sends and receives; the i * 7
  // pattern wraps modulo 256, so a misplaced chunk shows as a mismatch.
  std::string block(300000, '\0');
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7);
  // Sending from its own thread lets both ends make progress at the same time.
  std::thread sender([&] { EXPECT_EQ(SendAll(client_.get(), block.data(), block.size()), 1u); });
  std::string received(block.size(), '\0');
  EXPECT_EQ(ReceiveAll(server_.get(), received.data(), received.size()), 1u);
  sender.join();
  EXPECT_EQ(received, block);
}

TEST_F(SocketPair, ShortBlockThenCloseFailsWithoutError) {
  ASSERT_EQ(SendAll(client_.get(), "abcde", 5), 1u);
  client_->Close();
  char buffer[12];
  // Only 5 of the 12 bytes arrive before end of stream, so the whole request fails, yet the bytes
  // that did come are already in the buffer.
  EXPECT_EQ(ReceiveAll(server_.get(), buffer, 12), 0u);
  EXPECT_EQ(server_->LastError(), 0u);  // an orderly close, not an error
  EXPECT_EQ(std::memcmp(buffer, "abcde", 5), 0);
}

TEST_F(SocketPair, ReceiveAllTimedLimitsEachReceiveNotTheWhole) {
  TimeBase::SetSpeedForTest(20);  // 10 nominal seconds are 500 ms
  // One byte every 100 ms: 800 ms in all, longer than one limit, but no single wait is.
  std::thread trickle([&] {
    for (char c = '1'; c <= '8'; ++c) {
      std::this_thread::sleep_for(milliseconds(100));
      client_->Send(&c, 1);
    }
  });
  char buffer[8];
  // At speed 20 the nominal 10 s limit is 500 ms of real time per receive. Each byte follows about
  // 100 ms after the last, so no single wait expires, although the total of 800 ms exceeds 500.
  EXPECT_EQ(ReceiveAllTimed(server_.get(), buffer, 8, 10), 1u);
  trickle.join();
  EXPECT_EQ(std::string(buffer, 8), "12345678");

  auto start = steady_clock::now();
  EXPECT_EQ(ReceiveAllTimed(server_.get(), buffer, 1, 10), 0u);  // silent peer
  // The limit ran out after roughly the 500 ms real wait, with a small margin allowed, and a
  // timeout sets no error.
  EXPECT_GE(steady_clock::now() - start, milliseconds(450));
  EXPECT_EQ(server_->LastError(), 0u);
}

TEST_F(SocketPair, OneByteChecksSeeWaitingClosedAndSilentPeers) {
  uint8_t byte = 0;
  // Probe only peeks: it gives 1 while the connection is alive, even if nothing is queued.
  // ReadByte on an empty socket fails with kSocketNoByte instead of blocking.
  EXPECT_EQ(server_->Probe(), 1u);  // silent but there
  EXPECT_EQ(server_->ReadByte(&byte), 0u);
  EXPECT_EQ(server_->LastError(), static_cast<uint32_t>(kSocketNoByte));

  ASSERT_EQ(client_->SendByte(40), 1u);
  ASSERT_TRUE(WaitReadable(*server_));
  EXPECT_EQ(server_->Probe(), 1u);
  EXPECT_EQ(server_->Probe(), 1u);  // the byte was only peeked
  EXPECT_EQ(server_->ReadByte(&byte), 1u);
  EXPECT_EQ(byte, 40);
  EXPECT_EQ(server_->ReadByte(&byte), 0u);
  EXPECT_EQ(server_->LastError(), static_cast<uint32_t>(kSocketNoByte));

  client_->Close();
  ASSERT_TRUE(WaitReadable(*server_));
  // After the peer closes, Probe gives 0 with kSocketNotConnected, which tells a closed peer apart
  // from a silent one.
  EXPECT_EQ(server_->Probe(), 0u);
  EXPECT_EQ(server_->LastError(), static_cast<uint32_t>(kSocketNotConnected));
  EXPECT_EQ(server_->ReadByte(&byte), 0u);
  EXPECT_EQ(server_->LastError(), static_cast<uint32_t>(kSocketNotConnected));
}

TEST_F(SocketPair, CloseAndShutdownFromAnotherThreadWakeABlockedReader) {
  // Runs once with Shutdown (0) and once with Close (1), each on a new connection, while this
  // thread is blocked in ReceiveAll waiting for 4 bytes.
  for (int use_close = 0; use_close < 2; ++use_close) {
    ConnectPair();
    int number = server_->Handle();
    std::thread closer([&] {
      std::this_thread::sleep_for(milliseconds(50));
      if (use_close)
        server_->Close();
      else
        server_->Shutdown();
    });
    char buffer[4];
    EXPECT_EQ(ReceiveAll(server_.get(), buffer, 4), 0u);
    closer.join();
    if (use_close) {
      EXPECT_FALSE(server_->IsValid());
      // The number is still ours (pointing at a dead socket), so no later open can take it.
      EXPECT_NE(fcntl(number, F_GETFD), -1);
      EXPECT_EQ(server_->Send("x", 1), 0u);
      EXPECT_EQ(server_->LastError(), static_cast<uint32_t>(kSocketNotConnected));
    }
    EXPECT_EQ(client_->Receive(buffer, 4), 0u);  // the peer sees the connection end
  }
}

TEST_F(SocketPair, CloseWakesABlockedAccept) {
  std::thread closer([&] {
    std::this_thread::sleep_for(milliseconds(50));
    listener_.Close();
  });
  // Blocks until the other thread closes the listener; Accept then returns null and leaves a
  // nonzero error.
  std::unique_ptr<Socket> none(listener_.Accept());
  closer.join();
  EXPECT_EQ(none, nullptr);
  EXPECT_NE(listener_.LastError(), 0u);
}

TEST_F(SocketPair, WaitCloseReturnsWhenThePeerCloses) {
  std::thread closer([&] {
    std::this_thread::sleep_for(milliseconds(30));
    client_->Close();
  });
  EXPECT_EQ(server_->WaitClose(), 1u);
  closer.join();
  EXPECT_EQ(server_->Send("x", 1), 0u);  // no longer connected
  EXPECT_EQ(server_->LastError(), static_cast<uint32_t>(kSocketNotConnected));
}

TEST_F(SocketPair, SendToAClosedPeerFailsWithoutSignal) {
  server_->Close();
  char chunk[65536] = {};
  uint32_t ok = 1;
  // The first chunks can land in buffers, so up to 100 chunks of 64 KiB are sent until one fails;
  // the test process living on shows that no signal ended it.
  for (int i = 0; i < 100 && ok; ++i) ok = SendAll(client_.get(), chunk, sizeof(chunk));
  EXPECT_EQ(ok, 0u);
  EXPECT_TRUE(client_->LastError() == EPIPE || client_->LastError() == ECONNRESET) << client_->LastError();
}

TEST_F(SocketPair, ResetReplacesOnlyAConnectedSocket) {
  // Reset on a connected socket ends the connection but leaves a valid, unconnected descriptor, so
  // Send fails and the peer reads end of stream.
  EXPECT_EQ(server_->Reset(), 1u);
  EXPECT_TRUE(server_->IsValid());
  EXPECT_EQ(server_->LastError(), 0u);
  EXPECT_EQ(server_->Send("x", 1), 0u);
  char buffer[1];
  EXPECT_EQ(client_->Receive(buffer, 1), 0u);  // the peer saw the close

  Socket fresh;
  int number = fresh.Handle();
  EXPECT_EQ(fresh.Reset(), 1u);  // not connected: nothing happens
  EXPECT_EQ(fresh.Handle(), number);
  EXPECT_EQ(fresh.Bind(0), 1u);
  EXPECT_EQ(client_->Bind(0), 0u) << "binding fails while connected";
}

TEST_F(SocketPair, PeerAddressIsTheClientsChosenLoopbackAddress) {
  Socket client;
  ASSERT_EQ(client.BindAddress("127.0.0.7", 0), 1u);
  ASSERT_EQ(client.Connect("127.0.0.1", port_), 1u);
  std::unique_ptr<Socket> accepted(listener_.Accept());
  ASSERT_NE(accepted, nullptr);
  EXPECT_EQ(accepted->PeerAddressText(), "127.0.0.7");
  char small[6];
  // A 6-byte buffer holds 5 characters plus the terminator, so the text is cut to "127.0" and the
  // call still returns 1.
  EXPECT_EQ(accepted->PeerAddressText(small, sizeof(small)), 1u);
  EXPECT_STREQ(small, "127.0");
  EXPECT_EQ(client.LocalAddressText(), "127.0.0.7");

  Socket unconnected;
  EXPECT_EQ(unconnected.PeerAddressText(), "");
  EXPECT_EQ(unconnected.LastError(), static_cast<uint32_t>(kSocketNotConnected));
  EXPECT_EQ(unconnected.Send("x", 1), 0u);
  EXPECT_EQ(unconnected.LastError(), static_cast<uint32_t>(kSocketNotConnected));
}

TEST_F(SocketPair, DescriptorsAreNotInherited) {
  // FD_CLOEXEC must be set on connected, accepted and reset descriptors alike.
  EXPECT_TRUE(fcntl(client_->Handle(), F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(fcntl(server_->Handle(), F_GETFD) & FD_CLOEXEC);
  server_->Reset();
  EXPECT_TRUE(fcntl(server_->Handle(), F_GETFD) & FD_CLOEXEC);
}

TEST(SocketConnect, NonBlockingConnectCompletesThroughIsConnected) {
  Socket listener;
  ASSERT_TRUE(listener.Bind(0) && listener.Listen());
  Socket client;
  ASSERT_EQ(client.SetNonBlocking(1), 1u);
  uint32_t result = client.Connect("127.0.0.1", listener.LocalPort());
  // A non-blocking connect may finish at once on loopback; otherwise it returns 0 with
  // kSocketConnectPending, and IsConnected is then polled up to 200 times at 5 ms intervals.
  if (!result) {
    EXPECT_EQ(client.LastError(), static_cast<uint32_t>(kSocketConnectPending));
  }
  for (int i = 0; i < 200 && !client.IsConnected(); ++i) std::this_thread::sleep_for(milliseconds(5));
  EXPECT_EQ(client.IsConnected(), 1u);
  EXPECT_EQ(client.SetNonBlocking(0), 1u);
  EXPECT_EQ(client.PeerAddressText(), "127.0.0.1");
}

TEST(SocketConnect, RefusedConnectIsAFailureNotAConnection) {
  uint16_t port = UnusedPort();
  Socket blocking;
  EXPECT_EQ(blocking.Connect("127.0.0.1", port), 0u);
  EXPECT_EQ(blocking.LastError(), static_cast<uint32_t>(ECONNREFUSED));

  Socket client;
  client.SetNonBlocking(1);
  client.Connect("127.0.0.1", port);
  uint32_t error = kSocketConnectPending;
  // While the connect is pending, IsConnected stays 0 and LastError stays kSocketConnectPending;
  // the loop ends as soon as the error changes.
  for (int i = 0; i < 200 && error == kSocketConnectPending; ++i) {
    EXPECT_EQ(client.IsConnected(), 0u);
    error = client.LastError();
    std::this_thread::sleep_for(milliseconds(5));
  }
  EXPECT_EQ(error, static_cast<uint32_t>(ECONNREFUSED));
  // Later polls must not mistake the dead socket for a completed connection.
  EXPECT_EQ(client.IsConnected(), 0u);
  EXPECT_NE(client.LastError(), static_cast<uint32_t>(kSocketConnectPending));
}

TEST(SocketConnect, UnresolvableHostIsErrorOne) {
  // A label longer than 63 bytes fails inside the resolver, before any query leaves the machine.
  std::string name(70, 'x');
  Socket client;
  // Connect reports kSocketHostNotFound here, not an errno value.
  EXPECT_EQ(client.Connect(name.c_str(), 5000), 0u);
  EXPECT_EQ(client.LastError(), static_cast<uint32_t>(kSocketHostNotFound));
}

TEST(SocketListen, PortCanBeReboundWhileOldConnectionsLinger) {
  uint16_t port;
  {
    Socket listener;
    ASSERT_TRUE(listener.Bind(0) && listener.Listen());
    port = listener.LocalPort();
    Socket client;
    ASSERT_TRUE(client.Connect("127.0.0.1", port));
    std::unique_ptr<Socket> accepted(listener.Accept());
    accepted->Close();  // the server side closes first: its end lingers in TIME_WAIT
    char b;
    // Reading until the server's close arrives makes sure that close has happened before both
    // sockets go out of scope.
    client.Receive(&b, 1);
  }
  Socket again;
  // Expected to bind while the old connection still lingers; the error is printed if it does not.
  EXPECT_EQ(again.Bind(port), 1u) << again.LastError();
  EXPECT_EQ(again.Listen(), 1u);
}

}  // namespace
}  // namespace corvane
