// CONNECT end to end through a Listener in this process: the replies in their order, the
// refusals (user limit before the password, wrong password, no account, malformed blocks), the
// proxy rendezvous on the sign-on side (time-out on the fast clock, and a link that arrives),
// the hand-over to the directory, the log line, keep-alive answers, and leaving by closing.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/thread_lib.h"
#include "runtime/time_base.h"
#include "server/client/online_user.h"
#include "server/client/rendezvous_board.h"
#include "server/client/request_codes.h"
#include "server/client/sign_on_handler.h"
#include "server/client/sign_on_seats.h"
#include "server/client/wire_texts.h"
#include "tests/server/client/sign_on_rig.h"
#include "tools/protocol_client/client_connection.h"
#include "tools/protocol_client/payload_builder.h"
#include "tools/protocol_client/sign_on_session.h"

namespace corvane {
namespace {

using test::SignOnRig;
using test::SplitLogItems;
using test::WaitFor;

::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new test::ClientEnvironment);

class SignOnTest : public ::testing::Test {
 protected:
  void TearDown() override {
    rig_.reset();
    TimeBase::Reset();
  }
  void StartRig(uint32_t max_user = 2000) {
    rig_ = std::make_unique<SignOnRig>(max_user);
    ASSERT_TRUE(rig_->Start());
  }
  std::unique_ptr<SignOnSession> Session(uint32_t host) {
    return std::make_unique<SignOnSession>(rig_->Endpoint(host));
  }
  std::vector<std::string> Listed() {
    std::vector<std::string> names;
    for (const OnlineUser& user : rig_->Directory().ListUsers()) names.push_back(user.Name().Std());
    return names;
  }

  std::unique_ptr<SignOnRig> rig_;
};

TEST_F(SignOnTest, HeaderLengthZeroGetsTheAddressThenAnEmptyRefusal) {
  StartRig();
  ClientConnection client(LoopbackAddress(5));
  ASSERT_TRUE(client.Connect("127.0.0.1", rig_->Port()));
  Frame acknowledgement, seen, final_reply;
  ASSERT_TRUE(client.Handshake(kRequestConnect, 0, &acknowledgement));
  ASSERT_EQ(acknowledgement.header.code, 1u);
  ASSERT_TRUE(client.ReadFrame(&seen));
  EXPECT_EQ(seen.header.stamp, kServerStamp.Word());
  EXPECT_EQ(seen.header.code, 1u);
  EXPECT_EQ(seen.payload, "127.0.0.5");
  ASSERT_TRUE(client.ReadFrame(&final_reply));
  EXPECT_EQ(final_reply.header.code, 0u);
  EXPECT_EQ(final_reply.header.length, 0u);
  EXPECT_TRUE(client.WaitServerClose());

  std::vector<std::string> logged = rig_->WaitLogTexts("CONNECT", 1);
  ASSERT_EQ(logged.size(), 1u);
  std::vector<std::string> items = SplitLogItems(logged[0]);
  ASSERT_EQ(items.size(), 4u) << logged[0];
  EXPECT_EQ(items[0], "");
  EXPECT_EQ(items[1], "127.0.0.5");
  EXPECT_EQ(items[3], "Failure");
  EXPECT_EQ(rig_->Directory().CountUsers(), 0u);
}

// Every refusal: status 0, its text, the connection closed by the server, nobody listed.
TEST_F(SignOnTest, RefusalsCarryTheirTextsAndAddNobody) {
  StartRig();
  rig_->MakeAccount("alice", "secret");
  const std::string no_account = std::string(kNoAccountPrefix) + kProductWebAddress;
  struct Case {
    const char* what;
    std::string block;
    std::string text;
  };
  const std::string high_name = "j\xE9r\xF4me";
  const std::vector<Case> cases = {
      {"wrong password", SignOnBlock("alice", "wrong", false), kWrongPasswordText},
      {"no account", SignOnBlock("bob", "secret", false), no_account},
      {"empty name", SignOnBlock("", "secret", false), kWrongPasswordText},
      {"empty password", SignOnBlock("alice", "", false), kWrongPasswordText},
      {"name with bytes above 127", SignOnBlock(high_name, "secret", false), no_account},
      {"name length beyond the block", WordBytes(400) + WordBytes(6) + WordBytes(4) + "alice" + "secret", ""},
      {"info length beyond the block", WordBytes(5) + WordBytes(6) + WordBytes(9) + "alicesecret" + WordBytes(0), ""},
      {"block shorter than its length words", std::string("\x05\x00\x00", 3), ""},
  };
  uint32_t host = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto session = Session(host);
    SignOnResult result = session->SignOnWithBlock(c.block);
    EXPECT_EQ(result.seen_address, LoopbackAddress(host));
    ASSERT_EQ(result.outcome.stage, RequestOutcome::Stage::kReplied);
    EXPECT_EQ(result.outcome.status, 0u);
    EXPECT_EQ(result.outcome.text, c.text);
    ++host;
  }
  EXPECT_EQ(rig_->Directory().CountUsers(), 0u);
  std::vector<std::string> logged = rig_->WaitLogTexts("CONNECT", cases.size());
  ASSERT_EQ(logged.size(), cases.size());
  bool wrong_password_logged = false;
  for (const std::string& text : logged) {
    std::vector<std::string> items = SplitLogItems(text);
    EXPECT_EQ(items.back(), "Failure") << text;
    wrong_password_logged |= items[0] == "alice" && items[1] == LoopbackAddress(10);
  }
  EXPECT_TRUE(wrong_password_logged);
}

TEST_F(SignOnTest, UserLimitIsCheckedBeforeThePassword) {
  StartRig(/*max_user=*/1);
  rig_->MakeAccount("alice", "secret");
  rig_->MakeAccount("bob", "secret");
  auto alice = Session(20);
  ASSERT_TRUE(alice->SignOn("alice", "secret").SignedOn());
  ASSERT_TRUE(WaitFor([&] { return rig_->Directory().CountUsers() == 1; }));

  // A wrong password, a missing account and the user already on all get the limit text: the
  // password is not looked at.
  const std::vector<std::pair<std::string, std::string>> attempts = {
      {"bob", "secret"}, {"bob", "wrong"}, {"nobody", "x"}, {"alice", "secret"}};
  uint32_t host = 21;
  for (const auto& [name, password] : attempts) {
    SCOPED_TRACE(name + "/" + password);
    SignOnResult result = Session(host++)->SignOn(name, password);
    ASSERT_EQ(result.outcome.stage, RequestOutcome::Stage::kReplied);
    EXPECT_EQ(result.outcome.status, 0u);
    EXPECT_EQ(result.outcome.text, kUserLimitText);
  }
  EXPECT_EQ(Listed(), std::vector<std::string>{"alice"});
}

// Many sign-ons at once against a small limit: never more than the limit gets in, every other
// one gets the limit text, no seat stays taken, and the room left is then used up exactly.
TEST_F(SignOnTest, AFloodOfSignOnsNeverPassesTheLimit) {
  constexpr uint32_t kLimit = 3;
  constexpr int kClients = 12;
  StartRig(kLimit);
  for (int i = 0; i < kClients; ++i) rig_->MakeAccount("user" + std::to_string(i), "pw" + std::to_string(i));

  std::vector<std::unique_ptr<SignOnSession>> sessions;
  for (int i = 0; i < kClients; ++i) sessions.push_back(Session(30 + i));
  std::vector<SignOnResult> results(kClients);
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i)
    threads.emplace_back([&, i] { results[i] = sessions[i]->SignOn("user" + std::to_string(i), "pw" + std::to_string(i)); });
  for (std::thread& t : threads) t.join();

  int welcomed = 0, limited = 0;
  for (const SignOnResult& result : results) {
    ASSERT_EQ(result.outcome.stage, RequestOutcome::Stage::kReplied);
    if (result.SignedOn()) {
      EXPECT_EQ(result.outcome.text, "Welcome to the test server");
      ++welcomed;
    } else {
      EXPECT_EQ(result.outcome.text, kUserLimitText);
      ++limited;
    }
  }
  EXPECT_GE(welcomed, 1);
  EXPECT_LE(welcomed, static_cast<int>(kLimit));
  EXPECT_EQ(welcomed + limited, kClients);
  // The handlers add and log after their final replies: wait for them to finish.
  SignOnSeats& seats = SignOnSeats::For(&rig_->Directory());
  EXPECT_TRUE(WaitFor([&] { return seats.Held() == 0; }));
  EXPECT_EQ(rig_->Directory().CountUsers(), static_cast<uint32_t>(welcomed));

  // One at a time, the room left fills exactly, and the next one is refused.
  std::vector<int> waiting;
  for (int i = 0; i < kClients; ++i)
    if (!results[i].SignedOn()) waiting.push_back(i);
  const size_t room = kLimit - static_cast<uint32_t>(welcomed);
  for (size_t k = 0; k <= room && k < waiting.size(); ++k) {
    const int i = waiting[k];
    sessions.push_back(Session(60 + static_cast<uint32_t>(k)));
    SignOnResult again = sessions.back()->SignOn("user" + std::to_string(i), "pw" + std::to_string(i));
    if (k < room)
      EXPECT_TRUE(again.SignedOn()) << again.outcome.text;
    else
      EXPECT_EQ(again.outcome.text, kUserLimitText);
  }
  EXPECT_EQ(rig_->Directory().CountUsers(), kLimit);
}

TEST_F(SignOnTest, SignedOnUserIsListedLoggedAndLeavesWhenItCloses) {
  // An answered keep-alive sits unread until the monitor's next check (30 s nominal), which then
  // finds the close: run the clock 20 times faster.
  TimeBase::SetSpeedForTest(20);
  StartRig();
  rig_->MakeAccount("alice", "secret");
  auto alice = Session(7);
  SignOnResult result = alice->SignOn("alice", "secret");
  ASSERT_TRUE(result.SignedOn()) << result.outcome.text;
  EXPECT_EQ(result.seen_address, "127.0.0.7");
  EXPECT_EQ(result.link_token, 0u);
  EXPECT_EQ(result.outcome.text, "Welcome to the test server");

  // The welcome goes out before the user is added: wait for the handler to finish.
  ASSERT_TRUE(WaitFor([&] { return rig_->Directory().CountUsers() == 1; }));
  std::vector<OnlineUser> users = rig_->Directory().ListUsers();
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].Name(), "alice");
  EXPECT_EQ(users[0].Address(), "127.0.0.7");
  EXPECT_EQ(users[0].LinkTask(), 0u);
  ASSERT_NE(users[0].Connection(), nullptr);

  std::vector<std::string> logged = rig_->WaitLogTexts("CONNECT", 1);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], "alice, 127.0.0.7, " + users[0].SignOnTime().Std() + ", Success");

  // The connection stays open and carries keep-alives; the first comes at once, with the
  // starting period of 60 s, and is echoed.
  for (int round = 0; round < 200 && alice->Answered() == 0; ++round) ASSERT_GE(alice->AnswerKeepAlives(50), 0);
  EXPECT_EQ(alice->Answered(), 1u);
  EXPECT_EQ(alice->LastKeepAlive(), 60);

  alice->Close();
  EXPECT_TRUE(WaitFor([&] { return rig_->Directory().CountUsers() == 0; }));
}

TEST_F(SignOnTest, AnsweringClientStaysListedWhileASilentOneIsDropped) {
  TimeBase::SetSpeedForTest(100);  // a 60 s keep-alive period passes in 0.6 s
  StartRig();
  rig_->MakeAccount("talker", "pw1");
  rig_->MakeAccount("mute", "pw2");
  auto talker = Session(40);
  auto mute = Session(41);
  ASSERT_TRUE(talker->SignOn("talker", "pw1").SignedOn());
  ASSERT_TRUE(mute->SignOn("mute", "pw2").SignedOn());

  // About 5 nominal minutes: well past five unanswered checks.
  bool talker_closed = false;
  for (int round = 0; round < 60 && !talker_closed; ++round) talker_closed = talker->AnswerKeepAlives(50) < 0;
  EXPECT_FALSE(talker_closed);
  EXPECT_GT(talker->Answered(), 2u);
  EXPECT_TRUE(WaitFor([&] { return Listed() == std::vector<std::string>{"talker"}; }));
}

TEST_F(SignOnTest, BehindProxyWithoutALinkTimesOutOnTheFastClock) {
  TimeBase::SetSpeedForTest(2000);  // the 120 s wait takes 60 ms
  StartRig();
  rig_->MakeAccount("carol", "secret");
  auto carol = Session(50);
  uint32_t announced = 0;
  SignOnResult result = carol->SignOn("carol", "secret", /*behind_proxy=*/true,
                                      [&](uint32_t token) { announced = token; }, 10000);
  EXPECT_NE(result.link_token, 0u);
  EXPECT_EQ(announced, result.link_token);
  ASSERT_EQ(result.outcome.stage, RequestOutcome::Stage::kReplied);
  EXPECT_EQ(result.outcome.status, 0u);
  EXPECT_EQ(result.outcome.text, kConnectionTimeoutText);
  EXPECT_TRUE(carol->connection().WaitServerClose());
  EXPECT_EQ(RendezvousBoard::Shared().Resolve(result.link_token, RendezvousKind::kProxyLink), 0u)
      << "the token leads nowhere once the wait is over";
  EXPECT_EQ(rig_->Directory().CountUsers(), 0u);
  std::vector<std::string> logged = rig_->WaitLogTexts("CONNECT", 1);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(SplitLogItems(logged[0])[1], "127.0.0.50");
  EXPECT_EQ(SplitLogItems(logged[0])[3], "Failure");
}

// A stand-in for the PROXYLINK task: it resolves the token as that handler does, announces the
// link with {0, 0}, and then waits for the message that ends the link.
class FakeLinkTask {
 public:
  explicit FakeLinkTask(uint32_t token) : token_(token) {
    id_ = ThreadCreate(&FakeLinkTask::Func, this);
    ThreadResume(id_);
  }
  ~FakeLinkTask() {
    ThreadKill(id_);
    ThreadJoin(id_, kWaitForever);
  }
  uint32_t Id() const { return id_; }
  bool Paired() const { return paired_.load(); }
  bool Ended() const { return ended_.load(); }

 private:
  static uint32_t Func(void* argument) {
    auto* self = static_cast<FakeLinkTask*>(argument);
    uint32_t sign_on = RendezvousBoard::Shared().Resolve(self->token_, RendezvousKind::kProxyLink);
    if (sign_on == 0) return 0;
    Message link(0, 0);
    if (MsgSend(sign_on, &link) == 0 || link.data1 != kLinkPaired) return 0;
    self->paired_.store(true);
    Message end;
    uint32_t sender = MsgReceiveTimed(&end, 30000);
    if (sender != 0) {
      self->ended_.store(end.data1 == 0);
      Message same(end.data1, end.data2);
      MsgReply(sender, &same);
    }
    return 1;
  }
  const uint32_t token_;
  uint32_t id_ = 0;
  std::atomic<bool> paired_{false};
  std::atomic<bool> ended_{false};
};

TEST_F(SignOnTest, BehindProxyWithALinkIsListedAtTheProxyAddress) {
  StartRig();
  rig_->MakeAccount("dave", "secret");
  auto dave = Session(60);
  std::unique_ptr<FakeLinkTask> link;
  SignOnResult result = dave->SignOn("dave", "secret", /*behind_proxy=*/true,
                                     [&](uint32_t token) { link = std::make_unique<FakeLinkTask>(token); });
  ASSERT_TRUE(result.SignedOn()) << result.outcome.text;
  ASSERT_TRUE(link);
  EXPECT_TRUE(link->Paired());

  ASSERT_TRUE(WaitFor([&] { return rig_->Directory().CountUsers() == 1; }));
  std::vector<OnlineUser> users = rig_->Directory().ListUsers();
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].Address(), "0.0.0.0");
  EXPECT_EQ(users[0].LinkTask(), link->Id());
  EXPECT_EQ(rig_->Directory().BehindProxy(), 1u);
  std::vector<std::string> logged = rig_->WaitLogTexts("CONNECT", 1);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], "dave, 0.0.0.0, " + users[0].SignOnTime().Std() + ", Success");
  EXPECT_EQ(RendezvousBoard::Shared().Resolve(result.link_token, RendezvousKind::kProxyLink), 0u);
  RequestOutcome asked = QueryUserAddress(rig_->Endpoint(62), "dave");
  EXPECT_TRUE(asked.Succeeded());
  EXPECT_EQ(asked.text, "0.0.0.0");

  // Leaving ends the link.
  dave->Close();
  EXPECT_TRUE(WaitFor([&] { return link->Ended(); }));
  EXPECT_EQ(rig_->Directory().CountUsers(), 0u);
}

// A forged token (one never handed out) and a token of the other kind reach no sign-on.
TEST_F(SignOnTest, OnlyTheHandedOutTokenReachesTheWaitingSignOn) {
  TimeBase::SetSpeedForTest(200);  // the 120 s wait takes 0.6 s
  StartRig();
  rig_->MakeAccount("erin", "secret");
  auto erin = Session(61);
  uint32_t wrong_kind = 1, forged = 1;
  SignOnResult result = erin->SignOn("erin", "secret", true, [&](uint32_t token) {
    wrong_kind = RendezvousBoard::Shared().Resolve(token, RendezvousKind::kCallAnswer);
    forged = RendezvousBoard::Shared().Resolve(token + 1, RendezvousKind::kProxyLink);
  });
  EXPECT_EQ(wrong_kind, 0u);
  EXPECT_EQ(forged, 0u);
  EXPECT_EQ(result.outcome.text, kConnectionTimeoutText);
}

}  // namespace
}  // namespace corvane
