// The frame rules on both sides of a connection: stamps, the inbound handshake, payload fields,
// and the server's outbound exchange against a simulated client's port.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "runtime/semaphore.h"
#include "runtime/socket.h"
#include "runtime/time_base.h"
#include "server/client/connect_out.h"
#include "server/client/handshake.h"
#include "server/client/outbound_exchange.h"
#include "server/client/payload.h"
#include "server/client/wire_texts.h"
#include "tools/protocol_client/client_connection.h"
#include "tools/protocol_client/loopback.h"
#include "tools/protocol_client/payload_builder.h"
#include "tools/protocol_client/push_listener.h"

namespace corvane {
namespace {

using std::chrono::milliseconds;

// Only a return of exactly one ready entry counts. A timeout returns 0 and an error returns -1,
// and both read as false. A close by the peer also makes the socket readable under poll, so this
// reports data or an end of stream.
bool Readable(Socket& socket, int timeout_ms) {
  pollfd entry{socket.Handle(), POLLIN, 0};
  return poll(&entry, 1, timeout_ms) == 1;
}

std::string Bytes(uint32_t word) { return WordBytes(word); }

TEST(VersionStamp, TableOfStamps) {
  struct Case {
    uint32_t word;
    bool valid;
    bool current;
  } cases[] = {
      {0x0013FFEC, true, true},    // kind 1, 3.0: the server's own
      {0x0013FFED, false, false},  // check bits wrong
      {0x0023FFDC, true, false},   // kind 2, 3.0
      {0x0012FFED, true, false},   // kind 1, 2.0
      {0x0014FFEB, true, false},   // kind 1, 4.0
      {0x0113FEEC, true, false},   // kind 1, 3.1
      {0x0003FFFC, false, false},  // kind 0
      {0x0053FFAC, false, false},  // kind 5
      {0x0043FFBC, true, false},   // kind 4
      {0x00000000, false, false},
  };
  // Each word is checked for validity and currency separately. The word is printed in hex on
  // failure to name the failing case.
  for (const Case& c : cases) {
    VersionStamp stamp(c.word);
    EXPECT_EQ(stamp.Valid(), c.valid) << std::hex << c.word;
    EXPECT_EQ(stamp.IsCurrent(), c.current) << std::hex << c.word;
  }
  // The expected words are the same ones the table above lists as kind 2, 3.0 and kind 1, 3.1, so
  // building a stamp and reading one back agree.
  EXPECT_EQ(VersionStamp::Make(2, 3, 0).Word(), 0x0023FFDCu);
  EXPECT_EQ(VersionStamp::Make(1, 3, 1).Word(), 0x0113FEECu);
  uint8_t bytes[12];
  // The header holds the stamp, code 1000 and length 7. Each word is encoded least significant
  // byte first: 1000 is 0x3E8, giving E8 03 00 00, and 7 gives 07 00 00 00.
  FrameHeader{kServerStamp.Word(), 1000, 7}.Encode(bytes);
  const uint8_t expected[12] = {0xEC, 0xFF, 0x13, 0x00, 0xE8, 0x03, 0, 0, 7, 0, 0, 0};
  EXPECT_EQ(std::memcmp(bytes, expected, 12), 0);
}

// The server end of one connection, served by InboundHandshake on its own thread.
class HandshakeTest : public ::testing::Test {
 protected:
  // This is a real loopback pair, with the server end's InboundHandshake run asynchronously. The
  // test can then feed header bytes piece by piece from the client while the handshake blocks
  // reading them.
  void SetUp() override {
    ASSERT_TRUE(listening_.Bind(0) && listening_.Listen());
    ASSERT_TRUE(client_.Connect("127.0.0.1", listening_.LocalPort()));
    server_.reset(listening_.Accept());
    ASSERT_NE(server_, nullptr);
    result_ = std::async(std::launch::async, [this] { return InboundHandshake(server_.get(), &header_); });
  }
  // Closing the client first lets a handshake still reading or waiting for a close return. Waiting
  // on the future then keeps the task from outliving server_ and header_, which it uses.
  void TearDown() override {
    client_.Close();
    if (result_.valid()) result_.wait();
  }
  // This checks the future without consuming it; false means the handshake was still running after
  // ms milliseconds.
  bool Finished(int ms) { return result_.wait_for(milliseconds(ms)) == std::future_status::ready; }

  Socket listening_;
  ClientConnection client_;
  std::unique_ptr<Socket> server_;
  FrameHeader header_;
  std::future<uint32_t> result_;
};

TEST_F(HandshakeTest, AcknowledgesOnlyAfterCodeAndLengthAndWaitsForCloseAfterRefusal) {
  uint32_t stamp = 0x0023FFDC;  // kind 2: refused
  // The stamp and the code 1016 are sent but the length word is held back. No acknowledgement may
  // come until all three header words have arrived.
  ASSERT_TRUE(client_.SendBytes(Bytes(stamp) + Bytes(1016)));
  EXPECT_FALSE(Readable(client_.socket(), 150)) << "acknowledged before the length word arrived";
  ASSERT_TRUE(client_.SendBytes(Bytes(0)));
  Frame ack;
  ASSERT_TRUE(client_.ReadFrame(&ack));
  EXPECT_EQ(ack.header.stamp, stamp);
  EXPECT_EQ(ack.header.code, 0u);
  EXPECT_EQ(ack.payload, kKindRefusalText);
  // Even after sending its refusal, the handshake does not return until the client closes, and it
  // then returns 0.
  EXPECT_FALSE(Finished(150)) << "a refused client is waited for until it closes";
  client_.Close();
  EXPECT_EQ(result_.get(), 0u);
}

TEST_F(HandshakeTest, AcceptedStampIsEchoedWithStatusOne) {
  Frame ack;
  // The client sends code 1002 and length 5. The server's acknowledgement carries the server
  // stamp, status 1 in the code field and length 0, while the client's own code and length land in
  // header_.
  ASSERT_TRUE(client_.Handshake(1002, 5, &ack));
  EXPECT_EQ(result_.get(), 1u);
  EXPECT_EQ(ack.header.stamp, 0x0013FFECu);
  EXPECT_EQ(ack.header.code, 1u);
  EXPECT_EQ(ack.header.length, 0u);
  EXPECT_EQ(header_.code, 1002u);
  EXPECT_EQ(header_.length, 5u);
}

TEST_F(HandshakeTest, InvalidStampIsClosedWithoutAByte) {
  ASSERT_TRUE(client_.SendBytes(Bytes(0x0013FFED)));
  EXPECT_EQ(result_.get(), 0u);
  server_->Close();
  // extra starts at 99, so reading 0 afterwards shows that WaitServerClose wrote it and that no
  // byte came before the close.
  uint32_t extra = 99;
  EXPECT_TRUE(client_.WaitServerClose(5000, &extra));
  EXPECT_EQ(extra, 0u);
}

TEST_F(HandshakeTest, HalfAHeaderThenCloseSendsNothing) {
  // Here 4 stamp bytes plus 2 of the code word are sent, then the socket is shut down. The
  // handshake meets the end of the stream mid-header and returns 0.
  ASSERT_TRUE(client_.SendBytes(Bytes(0x0013FFEC) + "\x01\x02"));
  client_.socket().Shutdown();
  EXPECT_EQ(result_.get(), 0u);
}

struct VerdictCase {
  uint32_t stamp;
  uint32_t length;
  uint32_t status;
  std::string text;
};

TEST(Handshake, VerdictTable) {
  const std::string version_text = std::string(kVersionRefusalPrefix) + kProductWebAddress;
  VerdictCase cases[] = {
      {0x0013FFEC, 0, 1, ""},
      {0x0013FFEC, kMaxRequestLength, 1, ""},
      {0x0013FFEC, kMaxRequestLength + 1, 0, kMemoryText},
      {0x0023FFDC, 0, 0, kKindRefusalText},
      {0x0043FFBC, 0, 0, kKindRefusalText},
      {0x0012FFED, 0, 0, version_text},
      {0x0014FFEB, 0, 0, version_text},
      {0x0113FEEC, 0, 0, version_text},
  };
  for (const VerdictCase& c : cases) {
    HandshakeVerdict verdict = JudgeRequest(VersionStamp(c.stamp), c.length);
    // Accept maps to status 1 and any refusal to 0, as in the acknowledgement's code field. The
    // two rows at kMaxRequestLength and one past it mark the inclusive boundary.
    EXPECT_EQ(verdict == HandshakeVerdict::kAccept ? 1u : 0u, c.status) << std::hex << c.stamp;
    EXPECT_EQ(RefusalText(verdict), c.text.c_str()) << std::hex << c.stamp;
  }
}

TEST(Payload, FieldsNeverReachBeyondThePayload) {
  // The three length words come first, then the bytes; the empty middle field shows that a zero
  // length yields an empty string.
  std::string block = LengthPrefixed({"bob", "", "secret"});
  Payload fits(std::vector<uint8_t>(block.begin(), block.end()));
  std::vector<String> fields;
  ASSERT_TRUE(fits.Fields(3, &fields));
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields[0], "bob");
  EXPECT_EQ(fields[1], "");
  EXPECT_EQ(fields[2], "secret");

  struct Case {
    std::string bytes;
    uint32_t count;
  } too_long[] = {
      {Bytes(4) + Bytes(0) + "abc", 2},               // one byte short
      {Bytes(0xFFFFFFFF) + Bytes(2) + "ab", 2},       // a word that would wrap a 32-bit sum
      {Bytes(0x80000000) + Bytes(0x80000000), 2},     // two that wrap together
      {Bytes(1), 2},                                  // the length words themselves missing
      {"", 1},
  };
  // Each case must fail. For example, 0xFFFFFFFF plus 2 wraps to 1 in 32 bits, which would wrongly
  // fit in the two bytes present; two 0x80000000 lengths wrap to 0.
  for (const Case& c : too_long) {
    Payload payload(std::vector<uint8_t>(c.bytes.begin(), c.bytes.end()));
    // The vector starts with one entry, so a size of 1 afterwards shows that a failed Fields
    // leaves its output as it was.
    std::vector<String> untouched{"x"};
    EXPECT_FALSE(payload.Fields(c.count, &untouched));
    EXPECT_EQ(untouched.size(), 1u);
  }
  uint32_t word;
  String text;
  // A word at three bytes from the end needs four. The Bytes calls run one byte past the end and
  // wrap the offset 5 by 0xFFFFFFFF, while zero bytes at exactly the end is accepted.
  EXPECT_FALSE(fits.Word(block.size() - 3, &word));
  EXPECT_FALSE(fits.Bytes(block.size() - 1, 2, &text));
  EXPECT_FALSE(fits.Bytes(5, 0xFFFFFFFF, &text));
  EXPECT_TRUE(fits.Bytes(block.size(), 0, &text));
}

class OutboundTest : public ::testing::Test {
 protected:
  // This resets the clock speed so a fast clock set by one test never reaches the next.
  void TearDown() override { TimeBase::Reset(); }
};

TEST_F(OutboundTest, ExchangeDeliversToAClientPortAndReadsItsReplies) {
  PushListener client("127.0.0.9", 0);
  ASSERT_TRUE(client.Start());
  Socket socket;
  Semaphore abort;
  // PushListener stands in for a client's port on 127.0.0.9. The abort semaphore is never released
  // here, so ConnectOut simply connects.
  ASSERT_EQ(ConnectOut("127.0.0.9", client.Port(), &socket, &abort), 1u);
  FrameHeader reply;
  EXPECT_EQ(OutboundExchange(&socket, 101, "hello", 5, &reply), 1u);
  EXPECT_EQ(reply.stamp, kServerStamp.Word());
  PushedFrame pushed;
  ASSERT_TRUE(client.WaitFrame(&pushed));
  EXPECT_EQ(pushed.frame.header.stamp, kServerStamp.Word());
  EXPECT_EQ(pushed.frame.header.code, 101u);
  EXPECT_EQ(pushed.frame.payload, "hello");
  socket.Close();

  // The listener's final reply now carries status 0, and the second ConnectOut passes no abort
  // semaphore at all.
  client.SetFinalStatus(0);
  Socket second;
  ASSERT_EQ(ConnectOut("127.0.0.9", client.Port(), &second, nullptr), 1u);
  EXPECT_EQ(OutboundExchange(&second, 102, "x", 1), 0u) << "a final status 0 fails the exchange";
}

// A peer that answers the opening header with the given acknowledgement bytes.
uint32_t ExchangeAgainst(const std::string& acknowledgement) {
  Socket listening;
  listening.Bind(0);
  listening.Listen();
  std::thread peer([&] {
    std::unique_ptr<Socket> connection(listening.Accept());
    char header[12];
    if (!connection || !ReceiveAll(connection.get(), header, 12)) return;
    // An empty acknowledgement makes the peer read the 12-byte opening header and then stay silent
    // until the other end closes.
    if (acknowledgement.empty()) {
      connection->WaitClose();  // silent until the exchange gives up
      return;
    }
    SendAll(connection.get(), acknowledgement.data(), static_cast<uint32_t>(acknowledgement.size()));
  });
  Socket socket;
  uint32_t result = 0;
  // If the connection fails, result stays 0.
  if (ConnectOut("127.0.0.1", listening.LocalPort(), &socket, nullptr))
    result = OutboundExchange(&socket, 101, "m", 1);
  // Closing before the join matters. A silent peer sits in WaitClose, and only this close lets its
  // thread end.
  socket.Close();
  peer.join();
  return result;
}

TEST_F(OutboundTest, AcknowledgementMustBeCurrentAndPositive) {
  // The three acknowledgements carry a kind 2 stamp, a status of 0, and only 8 of the 12 header
  // bytes.
  EXPECT_EQ(ExchangeAgainst(Bytes(0x0023FFDC) + Bytes(1) + Bytes(0)), 0u);  // kind 2
  EXPECT_EQ(ExchangeAgainst(Bytes(0x0013FFEC) + Bytes(0) + Bytes(0)), 0u);  // refused
  EXPECT_EQ(ExchangeAgainst(Bytes(0x0013FFEC) + Bytes(1)), 0u);             // cut short
  TimeBase::SetSpeedForTest(100);  // the 30 s acknowledgement limit passes in 300 ms
  EXPECT_EQ(ExchangeAgainst(""), 0u);                                       // silent peer
}

// A listener whose accept queue is full, so a further connect stays pending.
class SaturatedListener {
 public:
  SaturatedListener() {
    listening_.Bind(0);
    // A backlog of 0 plus four non-blocking connects fill the accept queue, so one more connect
    // neither completes nor is refused.
    listening_.Listen(0);
    for (auto& filler : fillers_) {
      filler.SetNonBlocking(1);
      filler.Connect("127.0.0.1", listening_.LocalPort());
    }
  }
  uint16_t Port() const { return listening_.LocalPort(); }

 private:
  Socket listening_;
  Socket fillers_[4];
};

TEST_F(OutboundTest, ConnectOutGivesUpOnAbortAndLeavesTheSignalSet) {
  SaturatedListener full;
  Socket socket;
  Semaphore abort;
  std::thread aborter([&] {
    // The abort comes 100 ms into the pending connect.
    std::this_thread::sleep_for(milliseconds(100));
    abort.Release();
  });
  EXPECT_EQ(ConnectOut("127.0.0.1", full.Port(), &socket, &abort), 0u);
  aborter.join();
  // ConnectOut takes the signal to notice the abort and then releases it again. The second call
  // therefore finds it already set, returns 0 and leaves the count at 1.
  EXPECT_EQ(abort.Count(), 1u) << "released again for the next waiter";
  Socket next;
  EXPECT_EQ(ConnectOut("127.0.0.1", full.Port(), &next, &abort), 0u);
  EXPECT_EQ(abort.Count(), 1u);
}

TEST_F(OutboundTest, ConnectOutStopsAtItsLimitAndAtARefusal) {
  // This covers ConnectOut's own time limit on the sped-up clock; the speed is reset before the
  // refusal case so that case runs at normal speed.
  TimeBase::SetSpeedForTest(200);  // 60 nominal seconds in 300 ms of 1 ms polls
  SaturatedListener full;
  Socket socket;
  EXPECT_EQ(ConnectOut("127.0.0.1", full.Port(), &socket, nullptr), 0u);
  TimeBase::Reset();

  auto start = std::chrono::steady_clock::now();
  Socket refused;
  // Nothing listens on a freshly picked free port, so the connect is refused and ConnectOut must
  // return well before its limit.
  EXPECT_EQ(ConnectOut("127.0.0.1", PickFreePort(), &refused, nullptr), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "waited out the limit";
}

}  // namespace
}  // namespace corvane
