// Proxy links and relayed calls end to end through a Listener in this process, with real
// sign-ons: a user behind a proxy is told of a call over its link, a directly reachable user on
// its client port; the answer pairs the two connections and frames pass both ways unchanged.
// Also the refusals (nobody of that name, guessed and stale tokens, the 120 s waits on the fast
// clock), the log lines, the server's own virtual socket, and bad input that must end both
// connections and leave no thread or descriptor behind.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/semaphore.h"
#include "runtime/time_base.h"
#include "server/client/call_pairing.h"
#include "server/client/outbound_exchange.h"
#include "server/client/relay.h"
#include "server/client/rendezvous_board.h"
#include "server/client/request_codes.h"
#include "server/client/version_stamp.h"
#include "server/client/virtual_socket.h"
#include "tests/server/client/sign_on_rig.h"
#include "tests/support/process_counts.h"
#include "tools/protocol_client/loopback.h"
#include "tools/protocol_client/payload_builder.h"
#include "tools/protocol_client/proxy_session.h"
#include "tools/protocol_client/push_listener.h"
#include "tools/protocol_client/sign_on_session.h"

namespace corvane {
namespace {

using test::SignOnRig;
using test::SplitLogItems;
using test::WaitFor;

::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new test::ClientEnvironment);

using test::OpenDescriptors;
using test::Threads;

std::string Bytes(uint32_t seed, size_t length) {
  std::string bytes(length, '\0');
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * 131 + seed) % 251);
  return bytes;
}

// Echoes a signed-on client's keep-alive bytes on a thread of its own, so that the client stays
// listed while the clock runs fast.
class KeepAnswering {
 public:
  explicit KeepAnswering(SignOnSession& session)
      : thread_([this, &session] {
          while (!stop_.load() && session.AnswerKeepAlives(5) >= 0) {
          }
        }) {}
  ~KeepAnswering() {
    stop_.store(true);
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The two client ends of a relayed call.
struct Call {
  std::unique_ptr<RelayedCall> caller;
  std::unique_ptr<RelayedCall> answerer;
};

class ProxyCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client_port_ = PickFreePort();
    ASSERT_NE(client_port_, 0);
    setenv("CORVANE_CLIENT_PORT", std::to_string(client_port_).c_str(), 1);
    rig_ = std::make_unique<SignOnRig>();
    ASSERT_TRUE(rig_->Start());
  }
  void TearDown() override {
    rig_.reset();
    SetRelayTestHooks(nullptr);
    TimeBase::Reset();
    unsetenv("CORVANE_CLIENT_PORT");
  }

  ServerEndpoint Endpoint(uint32_t host) { return rig_->Endpoint(host); }

  // Signs `name` on from 127.0.0.`host`; behind a proxy it opens its link as the token arrives.
  std::unique_ptr<SignOnSession> SignOn(const std::string& name, uint32_t host,
                                        std::unique_ptr<ProxyLink>* link = nullptr) {
    rig_->MakeAccount(name, "pw");
    auto session = std::make_unique<SignOnSession>(Endpoint(host));
    RequestOutcome opened;
    SignOnResult result = session->SignOn(name, "pw", link != nullptr, [&](uint32_t token) {
      *link = std::make_unique<ProxyLink>(Endpoint(host));
      opened = (*link)->Open(token);
    });
    EXPECT_TRUE(result.SignedOn()) << result.outcome.text;
    if (link != nullptr) {
      EXPECT_TRUE(opened.Succeeded());
      EXPECT_EQ(opened.text, "Welcome to the test server");
    }
    // The welcome goes out before the directory has the user.
    EXPECT_TRUE(WaitFor([&] {
      std::unique_ptr<Record> user = rig_->Directory().FindUser(String(name));
      return user && !user->Empty();
    }));
    return session;
  }

  // A caller at 127.0.0.`caller_host` calls `callee`, whose notice arrives on `link`; the callee
  // answers from 127.0.0.`answer_host`. Both ends are relayed when the returned call has them.
  Call Establish(const std::string& callee, ProxyLink& link, uint32_t caller_host, uint32_t answer_host) {
    Call call;
    call.caller = std::make_unique<RelayedCall>(Endpoint(caller_host));
    RelayedCall* caller = call.caller.get();
    auto called = std::async(std::launch::async, [&] { return caller->Call(callee, 10000); });
    uint32_t token = 0;
    FrameHeader notice;
    EXPECT_TRUE(link.WaitCallNotice(&token, 10000, &notice));
    EXPECT_EQ(notice.stamp, kServerStamp.Word()) << "the link request's stamp";
    EXPECT_EQ(notice.code, kRequestProxyCall);
    EXPECT_EQ(notice.length, 4u);
    call.answerer = std::make_unique<RelayedCall>(Endpoint(answer_host));
    RequestOutcome answered = call.answerer->Answer(token, 10000);
    EXPECT_TRUE(answered.Succeeded()) << answered.text;
    EXPECT_EQ(answered.text, "");
    RequestOutcome result = called.get();
    EXPECT_TRUE(result.Succeeded()) << result.text;
    EXPECT_EQ(result.text, "");
    return call;
  }

  // Waits until the process is back to the given counts.
  static bool SettlesTo(size_t descriptors, size_t threads) {
    return WaitFor([&] { return OpenDescriptors() <= descriptors && Threads() <= threads; },
                   std::chrono::seconds(10));
  }

  uint16_t client_port_ = 0;
  std::unique_ptr<SignOnRig> rig_;
};

TEST_F(ProxyCallTest, CallToAUserBehindAProxyRelaysFramesBothWaysUnchanged) {
  std::mutex mutex;
  std::vector<uint32_t> chunks;
  RelayTestHooks hooks;
  hooks.chunk_passed = [&](uint32_t size) {
    std::lock_guard<std::mutex> lock(mutex);
    chunks.push_back(size);
  };
  SetRelayTestHooks(&hooks);

  std::unique_ptr<ProxyLink> link;
  auto bob = SignOn("bob", 20, &link);
  Call call = Establish("bob", *link, 21, 22);

  // Headers pass as they are, whatever their words; a length of 0 passes as a bare header.
  const FrameHeader odd{0xDEADBEEF, 4242, 5};
  ASSERT_TRUE(call.caller->SendFrame(odd, "hello"));
  Frame frame;
  ASSERT_TRUE(call.answerer->ReadFrame(&frame));
  EXPECT_EQ(frame.header.stamp, odd.stamp);
  EXPECT_EQ(frame.header.code, odd.code);
  EXPECT_EQ(frame.payload, "hello");

  ASSERT_TRUE(call.answerer->SendFrame(FrameHeader{0x0013FFEC, 1, 0}, ""));
  std::string bare;
  ASSERT_TRUE(call.caller->ReadBytes(FrameHeader::kSize, &bare));
  EXPECT_EQ(FrameHeader::Decode(reinterpret_cast<const uint8_t*>(bare.data())).length, 0u);

  // 300000 bytes arrive whole, passed on in chunks of 102400, 102400 and 95200.
  const std::string big = Bytes(7, 300000);
  std::thread sender([&] { call.answerer->SendFrame(FrameHeader{0x0013FFEC, 102, 300000}, big); });
  ASSERT_TRUE(call.caller->ReadFrame(&frame));
  sender.join();
  EXPECT_EQ(frame.header.length, 300000u);
  EXPECT_TRUE(frame.payload == big);
  // The relay notes a chunk after sending it, so the last note may come after the bytes arrive.
  WaitFor([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return chunks.size() >= 4;
  });
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(chunks, (std::vector<uint32_t>{5, 102400, 102400, 95200}));
  }

  // The caller hangs up: the answerer's connection ends, and both sides log their end.
  call.caller->Close();
  EXPECT_TRUE(call.answerer->WaitServerClose(10000));
  std::vector<std::string> calls = rig_->WaitLogTexts("PROXYCALL", 2);
  std::vector<std::string> answers = rig_->WaitLogTexts("PROXYANSWER", 2);
  ASSERT_EQ(calls.size(), 2u);
  ASSERT_EQ(answers.size(), 2u);
  std::vector<std::string> placed = SplitLogItems(calls[0]);
  ASSERT_EQ(placed.size(), 4u);
  EXPECT_EQ(placed[0], "bob");
  EXPECT_EQ(placed[1], "127.0.0.21");
  EXPECT_EQ(placed[3], "Success");
  EXPECT_EQ(SplitLogItems(calls[1]).front(), kEndVirtualSocket);
  EXPECT_EQ(SplitLogItems(calls[1]).back(), "Success") << "the caller's side ended at a frame boundary";
  std::vector<std::string> answered = SplitLogItems(answers[0]);
  ASSERT_EQ(answered.size(), 3u);
  EXPECT_EQ(answered[0], "127.0.0.22");
  EXPECT_EQ(answered[2], "Success");
  EXPECT_EQ(SplitLogItems(answers[1]).front(), kEndVirtualSocket);
  EXPECT_TRUE(rig_->LogTexts("PROXYCALLFORWARDING").empty()) << "the notice went over the link";
}

TEST_F(ProxyCallTest, ProxyLinkIsListedAtTheProxyAddressAndLogsConnectAndDisconnect) {
  std::unique_ptr<ProxyLink> link;
  auto carol = SignOn("carol", 30, &link);
  std::vector<OnlineUser> users = rig_->Directory().ListUsers();
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].Address(), OnlineUser::kBehindProxyAddress);
  EXPECT_NE(users[0].LinkTask(), 0u);
  EXPECT_TRUE(WaitFor([&] { return rig_->Directory().BehindProxy() == 1u; }));

  std::vector<std::string> opened = rig_->WaitLogTexts("PROXYLINK", 1);
  ASSERT_EQ(opened.size(), 1u);
  std::vector<std::string> items = SplitLogItems(opened[0]);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0], "Connect");
  EXPECT_EQ(items[1], "127.0.0.30");
  EXPECT_EQ(items[3], "Success");

  // The user leaves (the sign-on connection closes): the directory ends the link.
  carol->Close();
  EXPECT_TRUE(link->WaitServerClose(10000));
  std::vector<std::string> both = rig_->WaitLogTexts("PROXYLINK", 2);
  ASSERT_EQ(both.size(), 2u);
  items = SplitLogItems(both[1]);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0], "Disconnect");
  EXPECT_EQ(items[1], "127.0.0.30");
  EXPECT_EQ(items[3], "Success");
}

TEST_F(ProxyCallTest, CallToADirectlyReachableUserSendsTheNoticeToItsClientPort) {
  auto dave = SignOn("dave", 40);
  PushListener port(LoopbackAddress(40), client_port_);
  ASSERT_TRUE(port.Start());

  RelayedCall caller(Endpoint(41));
  auto called = std::async(std::launch::async, [&] { return caller.Call("dave", 10000); });
  PushedFrame notice;
  ASSERT_TRUE(port.WaitFrame(&notice)) << "the call ended with: " << called.get().text;
  EXPECT_EQ(notice.frame.header.stamp, kServerStamp.Word());
  EXPECT_EQ(notice.frame.header.code, kRequestProxyCall);
  ASSERT_EQ(notice.frame.payload.size(), 4u);
  const uint32_t token = FrameHeader::GetWord(reinterpret_cast<const uint8_t*>(notice.frame.payload.data()));

  RelayedCall answerer(Endpoint(40));
  ASSERT_TRUE(answerer.Answer(token, 10000).Succeeded());
  ASSERT_TRUE(called.get().Succeeded());
  ASSERT_TRUE(answerer.SendFrame(FrameHeader{1, 2, 3}, "abc"));
  Frame frame;
  ASSERT_TRUE(caller.ReadFrame(&frame));
  EXPECT_EQ(frame.payload, "abc");

  std::vector<std::string> forwarded = rig_->WaitLogTexts("PROXYCALLFORWARDING", 1);
  ASSERT_EQ(forwarded.size(), 1u);
  std::vector<std::string> items = SplitLogItems(forwarded[0]);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0], "127.0.0.40");
  EXPECT_EQ(items[2], "Success");
  answerer.Close();
  EXPECT_TRUE(caller.WaitServerClose(10000));
}

TEST_F(ProxyCallTest, CallToAUserNotSignedOnIsRefusedAtOnce) {
  RelayedCall caller(Endpoint(50));
  RequestOutcome outcome = caller.Call("nobody", 5000);
  ASSERT_EQ(outcome.stage, RequestOutcome::Stage::kReplied);
  EXPECT_EQ(outcome.status, 0u);
  EXPECT_EQ(outcome.text, kCannotFindUserText);
  caller.Close();
  std::vector<std::string> logged = rig_->WaitLogTexts("PROXYCALL", 1);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(SplitLogItems(logged[0]).front(), kEndVirtualSocket);
  EXPECT_EQ(SplitLogItems(logged[0]).back(), "Failure");
}

TEST_F(ProxyCallTest, RequestsWithoutAPayloadAreRefusedWithAnEmptyText) {
  for (uint32_t code : {kRequestProxyLink, kRequestProxyCall, kRequestProxyAnswer}) {
    SCOPED_TRACE(code);
    RelayedCall empty(Endpoint(55));
    RequestOutcome outcome = empty.Request(code, "", 5000);
    ASSERT_EQ(outcome.stage, RequestOutcome::Stage::kReplied);
    EXPECT_EQ(outcome.status, 0u);
    EXPECT_EQ(outcome.text, "");
    empty.Close();
  }
  std::vector<std::string> link = rig_->WaitLogTexts("PROXYLINK", 1);
  ASSERT_EQ(link.size(), 1u);
  EXPECT_EQ(SplitLogItems(link[0]).front(), "Disconnect");
  EXPECT_EQ(SplitLogItems(link[0]).back(), "Failure");
  EXPECT_EQ(rig_->WaitLogTexts("PROXYCALL", 1).size(), 1u);
  EXPECT_EQ(rig_->WaitLogTexts("PROXYANSWER", 1).size(), 1u);
}

TEST_F(ProxyCallTest, GuessedTokensReachNoTask) {
  std::unique_ptr<ProxyLink> link;
  auto erin = SignOn("erin", 60, &link);
  RelayedCall caller(Endpoint(61));
  auto called = std::async(std::launch::async, [&] { return caller.Call("erin", 10000); });
  uint32_t token = 0;
  ASSERT_TRUE(link->WaitCallNotice(&token, 10000));

  // Tokens near the real one, a link token presented as an answer, and a call token presented as
  // a link: none reaches the waiting call.
  for (uint32_t guess : {token + 1, token - 1, token ^ 0x80000000u, 0u}) {
    RelayedCall forger(Endpoint(62));
    RequestOutcome forged = forger.Answer(guess, 5000);
    EXPECT_EQ(forged.status, 0u);
    EXPECT_EQ(forged.text, kCallTimeoutText);
  }
  ProxyLink false_link(Endpoint(63));
  RequestOutcome linked = false_link.Open(token);
  EXPECT_EQ(linked.stage, RequestOutcome::Stage::kReplied);
  EXPECT_EQ(linked.status, 0u);
  EXPECT_EQ(linked.text, "");
  false_link.Close();
  RelayedCall short_token(Endpoint(64));
  EXPECT_EQ(short_token.Request(kRequestProxyAnswer, "ab", 5000).text, kCallTimeoutText);

  // The real answer still pairs.
  RelayedCall answerer(Endpoint(60));
  EXPECT_TRUE(answerer.Answer(token, 10000).Succeeded());
  EXPECT_TRUE(called.get().Succeeded());
}

TEST_F(ProxyCallTest, UnansweredCallTimesOutAndItsTokenGoesStale) {
  auto fay = SignOn("fay", 70);
  PushListener port(LoopbackAddress(70), client_port_);
  ASSERT_TRUE(port.Start());
  KeepAnswering answering(*fay);
  TimeBase::SetSpeedForTest(100);  // the 120 s wait takes 1.2 s; keep-alives stay answerable

  RelayedCall caller(Endpoint(71));
  RequestOutcome outcome = caller.Call("fay", 10000);
  ASSERT_EQ(outcome.stage, RequestOutcome::Stage::kReplied);
  EXPECT_EQ(outcome.status, 0u);
  EXPECT_EQ(outcome.text, kCallTimeoutText);
  caller.Close();

  PushedFrame notice;
  ASSERT_TRUE(port.WaitFrame(&notice));
  const uint32_t token = FrameHeader::GetWord(reinterpret_cast<const uint8_t*>(notice.frame.payload.data()));
  EXPECT_EQ(RendezvousBoard::Shared().Resolve(token, RendezvousKind::kCallAnswer), 0u);
  RelayedCall late(Endpoint(70));
  RequestOutcome answered = late.Answer(token, 10000);
  EXPECT_EQ(answered.status, 0u);
  EXPECT_EQ(answered.text, kCallTimeoutText);
  late.Close();

  std::vector<std::string> calls = rig_->WaitLogTexts("PROXYCALL", 1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(SplitLogItems(calls[0]).back(), "Failure");
  std::vector<std::string> answers = rig_->WaitLogTexts("PROXYANSWER", 1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(SplitLogItems(answers[0]).back(), "Failure");
}

TEST_F(ProxyCallTest, CallToAnUnreachableClientPortTimesOutOnTheFastClock) {
  auto gus = SignOn("gus", 75);  // nobody listens on its client port
  KeepAnswering answering(*gus);
  TimeBase::SetSpeedForTest(100);
  RelayedCall caller(Endpoint(76));
  RequestOutcome outcome = caller.Call("gus", 10000);
  EXPECT_EQ(outcome.status, 0u);
  EXPECT_EQ(outcome.text, kCallTimeoutText);
  std::vector<std::string> forwarded = rig_->WaitLogTexts("PROXYCALLFORWARDING", 1);
  ASSERT_EQ(forwarded.size(), 1u);
  EXPECT_EQ(SplitLogItems(forwarded[0]).front(), "127.0.0.75");
  EXPECT_EQ(SplitLogItems(forwarded[0]).back(), "Failure");
}

// How a relayed call is broken off in the middle.
enum class Breakage { kCallerMidFrame, kAnswererMidFrame, kFrameBeyondMemory, kCallToOneself };

TEST_F(ProxyCallTest, BrokenCallsEndBothConnectionsAndLeaveNothingBehind) {
  std::unique_ptr<ProxyLink> link;
  auto hal = SignOn("hal", 80, &link);
  std::unique_ptr<ProxyLink> self_link;
  auto ida = SignOn("ida", 81, &self_link);
  // Let the sign-ons' tasks and keep-alive traffic settle before counting.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const size_t descriptors = OpenDescriptors();
  const size_t threads = Threads();

  for (Breakage breakage : {Breakage::kCallerMidFrame, Breakage::kAnswererMidFrame, Breakage::kFrameBeyondMemory,
                            Breakage::kCallToOneself}) {
    SCOPED_TRACE(static_cast<int>(breakage));
    const bool to_oneself = breakage == Breakage::kCallToOneself;
    Call call = to_oneself ? Establish("ida", *self_link, 81, 81) : Establish("hal", *link, 82, 80);
    ASSERT_TRUE(call.caller && call.answerer);
    RelayedCall& breaker = breakage == Breakage::kAnswererMidFrame ? *call.answerer : *call.caller;
    RelayedCall& other = &breaker == call.caller.get() ? *call.answerer : *call.caller;
    const uint32_t announced = breakage == Breakage::kFrameBeyondMemory ? 0xFFFFFFF0u : 1000;
    uint8_t header[FrameHeader::kSize];
    FrameHeader{0x0013FFEC, 7, announced}.Encode(header);
    ASSERT_TRUE(breaker.SendBytes(std::string(reinterpret_cast<char*>(header), sizeof(header)) + "partial"));
    std::string passed;
    EXPECT_TRUE(other.ReadBytes(FrameHeader::kSize, &passed));
    breaker.Close();
    EXPECT_TRUE(other.WaitServerClose(10000));
    other.Close();
  }
  EXPECT_TRUE(SettlesTo(descriptors, threads)) << OpenDescriptors() << " descriptors (was " << descriptors << "), "
                                               << Threads() << " threads (was " << threads << ")";
  std::vector<std::string> ends = rig_->WaitLogTexts("PROXYANSWER", 8);
  EXPECT_EQ(ends.size(), 8u) << "each answer logs its start and its end";
}

TEST_F(ProxyCallTest, StopWhileRelayingEndsBothSides) {
  std::unique_ptr<ProxyLink> link;
  auto kim = SignOn("kim", 85, &link);
  Call call = Establish("kim", *link, 86, 85);
  ASSERT_TRUE(call.caller && call.answerer);
  // A frame in the middle of its payload on one side, nothing on the other.
  ASSERT_TRUE(call.caller->SendBytes(std::string("\xEC\xFF\x13\x00\x07\x00\x00\x00\x00\x10\x00\x00", 12) + "x"));
  std::string passed;
  ASSERT_TRUE(call.answerer->ReadBytes(FrameHeader::kSize, &passed));

  // Stopped from a task, as the server's main thread stops it.
  ASSERT_TRUE(test::RunOnLibraryThreads(1, [&](int) { rig_->Stop(); })) << "the stop hangs";
  EXPECT_TRUE(call.caller->WaitServerClose(10000));
  EXPECT_TRUE(call.answerer->WaitServerClose(10000));
}

TEST_F(ProxyCallTest, VirtualSocketLeadsTheServersOwnExchangeToAUserBehindAProxy) {
  std::unique_ptr<ProxyLink> link;
  auto jo = SignOn("jo", 90, &link);

  // The user's client answers the call and then plays its client port over the relay.
  std::thread client([&] {
    uint32_t token = 0;
    ASSERT_TRUE(link->WaitCallNotice(&token, 10000));
    RelayedCall answerer(Endpoint(90));
    ASSERT_TRUE(answerer.Answer(token, 10000).Succeeded());
    FrameHeader request;
    ASSERT_TRUE(answerer.connection().ReadHeader(&request));
    EXPECT_EQ(request.stamp, kServerStamp.Word());
    EXPECT_EQ(request.code, kFrameMessageAnnounce);
    EXPECT_EQ(request.length, 5u);
    ASSERT_TRUE(answerer.SendFrame(FrameHeader{request.stamp, 1, 0}, ""));
    std::string message;
    ASSERT_TRUE(answerer.ReadBytes(5, &message));
    EXPECT_EQ(message, "hello");
    ASSERT_TRUE(answerer.SendFrame(FrameHeader{request.stamp, 1, 0}, ""));
    EXPECT_TRUE(answerer.WaitServerClose(10000)) << "the server's side hung up";
  });

  // The server's side runs on a task of its own, as a delivery worker does.
  uint32_t delivered = 0;
  EXPECT_TRUE(test::RunOnLibraryThreads(1, [&](int) {
    Socket socket;
    Semaphore abort(0, 1);
    if (!VirtualSocketConnect("jo", "127.0.0.1", &socket, &abort, rig_->Log(), rig_->Port())) return;
    delivered = OutboundExchange(&socket, kFrameMessageAnnounce, "hello", 5);
    socket.Close();
  }));
  client.join();
  EXPECT_EQ(delivered, 1u);

  std::vector<std::string> logged = rig_->WaitLogTexts("VIRTUALSOCKETCONNECT", 1);
  ASSERT_EQ(logged.size(), 1u);
  std::vector<std::string> items = SplitLogItems(logged[0]);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0], "jo");
  EXPECT_EQ(items[1], "127.0.0.1");
  EXPECT_EQ(items[3], "Success");
}

}  // namespace
}  // namespace corvane
