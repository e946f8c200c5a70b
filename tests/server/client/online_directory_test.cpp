// The online directory with a real keep-alive monitor and activity log: users added with real
// loopback connections, their counts, the listeners' notices and the log lines for sign-on,
// removal and lost connections; lookups; the undo of a refused addition.
#include "server/client/online_directory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/clock.h"
#include "server/client/keep_alive_monitor.h"
#include "server/logging/activity_log.h"
#include "server/logging/scheduler.h"
#include "tests/server/client/client_test_support.h"
#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

using test::ClientEnd;
using test::Loopback;
using test::WaitFor;

::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new test::ClientEnvironment);

std::string CountsText(int total, int behind_proxy) {
  return "Total Online User is " + std::to_string(total) + ", Total User Behind Proxy/Firewall is " +
         std::to_string(behind_proxy);
}

// A stand-in for the task serving a proxy link: it waits for the message that ends the link.
class LinkTask {
 public:
  LinkTask() {
    id_ = ThreadCreate(&LinkTask::Func, this);
    ThreadResume(id_);
  }
  ~LinkTask() {
    if (!ended_.load()) ThreadKill(id_);
    ThreadJoin(id_, kWaitForever);
  }
  uint32_t Id() const { return id_; }
  // True once it received {0, 0}.
  bool Ended() const { return ended_.load(); }

 private:
  static uint32_t Func(void* argument) {
    auto* task = static_cast<LinkTask*>(argument);
    Message buffer;
    uint32_t sender = MsgReceiveTimed(&buffer, 60000);
    if (sender) {
      task->ended_.store(buffer.data1 == 0 && buffer.data2 == 0);
      Message reply(0, 0);
      MsgReply(sender, &reply);
    }
    return 0;
  }
  uint32_t id_ = 0;
  std::atomic<bool> ended_{false};
};

// Keeps a copy of every StatusRecord it is told of.
class StatusListener : public Observer {
 public:
  uint32_t Update(Observable*, uintptr_t argument) override {
    std::lock_guard<std::mutex> lock(mutex_);
    notices_.emplace_back(*reinterpret_cast<const Record*>(argument));
    return 1;
  }
  std::vector<StatusRecord> Notices() {
    std::lock_guard<std::mutex> lock(mutex_);
    return notices_;
  }

 private:
  std::mutex mutex_;
  std::vector<StatusRecord> notices_;  // guarded by mutex_
};

class OnlineDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OptionValues values = options_.Get();
    values.logging_enabled = 1;
    values.log_directory = String(logs_.Path() + "/");
    options_.Set(values);
    ASSERT_EQ(scheduler_.Start(), 1u);
    log_ = std::make_unique<ActivityLog>(options_, &scheduler_, [](const String&, uint32_t) {},
                                         [this](const String&, const String& line) {
                                           std::lock_guard<std::mutex> lock(lines_mutex_);
                                           lines_.push_back(line.Std());
                                         });
    ASSERT_EQ(log_->Start(), 1u);
    directory_ = std::make_unique<OnlineDirectory>(&monitor_, log_.get());
    // The server's order: the directory starts before the monitor, and stops before it.
    ASSERT_EQ(directory_->Start(), 1u);
    ASSERT_EQ(monitor_.Start(), 1u);
    ASSERT_EQ(directory_->AddListener(&listener_), 1u);
  }

  void TearDown() override {
    directory_->Stop();
    monitor_.Stop();
    scheduler_.Stop();
    log_->Stop();
    directory_.reset();  // deletes the connections of users still listed
    TimeBase::Reset();
  }

  struct Added {
    Socket* connection;  // owned by the directory once added
    ClientEnd* client;
  };
  // Adds `name` with a fresh loopback connection from 127.0.0.`host`.
  Added Add(const char* name, int host, LinkTask* link = nullptr, uint32_t* result = nullptr) {
    auto [server, client] = loopback_.Connect(host);
    EXPECT_TRUE(server);
    String address = link ? String(OnlineUser::kBehindProxyAddress) : server->PeerAddressText();
    OnlineUser user(name, address, Clock::Now(), server.get(), link ? link->Id() : 0);
    uint32_t added = directory_->AddUser(user);
    if (result) *result = added;
    Added out{server.get(), client.get()};
    if (added) server.release();  // the directory's now
    else refused_.push_back(std::move(server));
    clients_.push_back(std::move(client));
    return out;
  }

  // The activity-log lines without their time text, once there are `count` of them.
  std::vector<std::string> LogLines(size_t count) {
    WaitFor([&] {
      std::lock_guard<std::mutex> lock(lines_mutex_);
      return lines_.size() >= count;
    });
    std::lock_guard<std::mutex> lock(lines_mutex_);
    std::vector<std::string> texts;
    for (const std::string& line : lines_) {
      // "<time>, TOTALONLINEUSER, <text>\r\n": the event name and text after the time text.
      size_t at = line.find(", TOTALONLINEUSER, ");
      texts.push_back(at == std::string::npos ? line : line.substr(at + 2, line.size() - at - 4));
    }
    return texts;
  }

  static std::string Logged(int total, int behind_proxy) { return "TOTALONLINEUSER, " + CountsText(total, behind_proxy); }

  test::TempDir logs_;
  ServiceOptions options_;
  Scheduler scheduler_;
  std::unique_ptr<ActivityLog> log_;
  KeepAliveMonitor monitor_;
  std::unique_ptr<OnlineDirectory> directory_;
  StatusListener listener_;
  Loopback loopback_;
  std::vector<std::unique_ptr<ClientEnd>> clients_;
  std::vector<std::unique_ptr<Socket>> refused_;
  std::mutex lines_mutex_;
  std::vector<std::string> lines_;  // guarded by lines_mutex_
};

TEST_F(OnlineDirectoryTest, SignOnsAreCountedNoticedAndLogged) {
  LinkTask link;
  Add("alice", 2);
  Add("bob", 3, &link);

  EXPECT_EQ(directory_->CountUsers(), 2u);
  EXPECT_EQ(directory_->Total(), 2u);
  EXPECT_EQ(directory_->BehindProxy(), 1u);
  EXPECT_EQ(LogLines(2), (std::vector<std::string>{Logged(1, 0), Logged(2, 1)}));

  auto notices = listener_.Notices();
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].Name(), "alice");
  EXPECT_EQ(notices[0].Address(), "127.0.0.2");
  EXPECT_EQ(notices[0].Change(), USER_SIGNED_ON);
  EXPECT_EQ(notices[1].Name(), "bob");
  EXPECT_EQ(notices[1].Address(), "0.0.0.0");
  EXPECT_FALSE(notices[1].SignOnTime().Empty());
  EXPECT_FALSE(link.Ended());
}

TEST_F(OnlineDirectoryTest, RemoveUserDisconnectsEndsTheLinkAndLogs) {
  LinkTask link;
  Add("alice", 2);
  Added bob = Add("bob", 3, &link);
  std::unique_ptr<Record> before = directory_->FindUser("bob");
  ASSERT_TRUE(before);

  // Nobody of that name: nothing changes, nobody hears, nothing is logged (the next line is the
  // real removal's).
  EXPECT_EQ(directory_->RemoveUser("nobody"), 0u);
  EXPECT_EQ(directory_->RemoveUser("bob"), 1u);

  EXPECT_TRUE(link.Ended());
  EXPECT_TRUE(bob.client->SeesClose(5000));
  EXPECT_EQ(directory_->CountUsers(), 1u);
  EXPECT_EQ(directory_->BehindProxy(), 0u);
  EXPECT_EQ(LogLines(3), (std::vector<std::string>{Logged(1, 0), Logged(2, 1), Logged(1, 0)}));
  auto notices = listener_.Notices();
  ASSERT_EQ(notices.size(), 3u);
  EXPECT_EQ(notices[2].Name(), "bob");
  EXPECT_EQ(notices[2].Change(), USER_SIGNED_OFF);
  EXPECT_EQ(notices[2].SignOnTime(), OnlineUser(*before).SignOnTime());
  EXPECT_TRUE(directory_->FindUser("bob")->Empty());
  EXPECT_EQ(monitor_.WatchedCount(), 1u);
}

TEST_F(OnlineDirectoryTest, LostConnectionSignsTheUserOff) {
  TimeBase::SetSpeedForTest(100);  // the prober looks every 10 ms
  Add("alice", 2);
  Added carol = Add("carol", 4);
  std::unique_ptr<Record> before = directory_->FindUser("carol");
  ASSERT_TRUE(before);
  carol.client->Close();

  // The count drops before the listeners hear of the sign-off: wait for both.
  ASSERT_TRUE(WaitFor([&] { return directory_->CountUsers() == 1 && listener_.Notices().size() >= 3; }));
  auto notices = listener_.Notices();
  ASSERT_EQ(notices.size(), 3u);
  EXPECT_EQ(notices[2].Name(), "carol");
  EXPECT_EQ(notices[2].Address(), "127.0.0.4");
  EXPECT_EQ(notices[2].SignOnTime(), OnlineUser(*before).SignOnTime());
  EXPECT_EQ(notices[2].Change(), USER_SIGNED_OFF);
  EXPECT_EQ(LogLines(3).back(), Logged(1, 0));
  EXPECT_EQ(directory_->Total(), 1u);
  EXPECT_TRUE(directory_->FindUser("carol")->Empty());
  EXPECT_EQ(monitor_.WatchedCount(), 1u);
}

TEST_F(OnlineDirectoryTest, FindUserIsCaseSensitive) {
  Added dave = Add("Dave", 2);
  for (const char* other : {"dave", "DAVE", "Dav", "Dave "}) {
    std::unique_ptr<Record> found = directory_->FindUser(other);
    ASSERT_TRUE(found) << other;
    EXPECT_TRUE(found->Empty()) << other;
  }
  std::unique_ptr<Record> found = directory_->FindUser("Dave");
  ASSERT_TRUE(found);
  OnlineUser user(*found);
  EXPECT_EQ(user.FieldCount(), 5u);
  EXPECT_EQ(user.Name(), "Dave");
  EXPECT_EQ(user.Address(), "127.0.0.2");
  EXPECT_EQ(user.Connection(), dave.connection);
  EXPECT_EQ(user.LinkTask(), 0u);
}

TEST_F(OnlineDirectoryTest, ListUsersInOrderOfSignOn) {
  Record* none = reinterpret_cast<Record*>(1);
  EXPECT_EQ(directory_->ListUsers(&none), 0u);
  EXPECT_EQ(none, nullptr);

  Add("erin", 2);
  Add("frank", 3);
  std::vector<OnlineUser> users = directory_->ListUsers();
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0].Name(), "erin");
  EXPECT_EQ(users[1].Name(), "frank");
}

TEST_F(OnlineDirectoryTest, RefusedAddUserIsUndone) {
  // A monitor that is not running refuses to watch.
  KeepAliveMonitor stopped;
  OnlineDirectory directory(&stopped, log_.get());
  ASSERT_EQ(directory.Start(), 1u);
  ASSERT_EQ(directory.AddListener(&listener_), 1u);
  LinkTask link;
  auto [server, client] = loopback_.Connect(2);
  OnlineUser user("gina", "0.0.0.0", Clock::Now(), server.get(), link.Id());

  EXPECT_EQ(directory.AddUser(user), 0u);
  EXPECT_TRUE(link.Ended());
  EXPECT_TRUE(directory.FindUser("gina")->Empty());
  EXPECT_EQ(directory.CountUsers(), 0u);
  EXPECT_EQ(directory.Total(), 0u);
  EXPECT_TRUE(listener_.Notices().empty());
  // The caller keeps the connection (and deletes it here): it is still open.
  EXPECT_TRUE(server->IsValid());
  directory.Stop();
}

TEST_F(OnlineDirectoryTest, ConcurrentSignOnsAndLossesKeepCountsAndLogInStep) {
  TimeBase::SetSpeedForTest(100);
  constexpr int kUsers = 16;
  std::vector<std::unique_ptr<Socket>> servers(kUsers);
  std::vector<std::unique_ptr<ClientEnd>> clients(kUsers);
  for (int i = 0; i < kUsers; ++i) {
    auto pair = loopback_.Connect(2 + i);
    servers[i] = std::move(pair.first);
    clients[i] = std::move(pair.second);
  }
  std::atomic<int> added{0};
  ASSERT_TRUE(test::RunOnLibraryThreads(kUsers, [&](int i) {
    OnlineUser user(String(("user" + std::to_string(i)).c_str()), servers[i]->PeerAddressText(), Clock::Now(),
                    servers[i].get(), 0);
    if (directory_->AddUser(user)) {
      servers[i].release();
      added.fetch_add(1);
    }
  }));
  ASSERT_EQ(added.load(), kUsers);
  // Half of them leave at once.
  for (int i = 0; i < kUsers / 2; ++i) clients[i]->Close();
  ASSERT_TRUE(WaitFor([&] { return directory_->CountUsers() == kUsers / 2; }));

  // One line per change, in the order of the changes: each differs from the one before by one.
  std::vector<std::string> lines = LogLines(kUsers + kUsers / 2);
  ASSERT_EQ(lines.size(), static_cast<size_t>(kUsers + kUsers / 2));
  for (int i = 0; i < kUsers; ++i) EXPECT_EQ(lines[i], Logged(i + 1, 0));
  for (int i = 0; i < kUsers / 2; ++i) EXPECT_EQ(lines[kUsers + i], Logged(kUsers - 1 - i, 0));
  EXPECT_EQ(listener_.Notices().size(), static_cast<size_t>(kUsers + kUsers / 2));
}

// A connection lost while its AddUser is still telling the listeners: the sign-off follows the
// sign-on, in the notices, the counts and the log, instead of overtaking it.
TEST_F(OnlineDirectoryTest, ConnectionLostDuringItsSignOnIsSignedOffAfterIt) {
  TimeBase::SetSpeedForTest(100);
  struct ClosingListener : Observer {
    ClientEnd* client = nullptr;
    Socket* connection = nullptr;
    KeepAliveMonitor* monitor = nullptr;
    // Subscribed after the directory, so it hears of the drop once the directory has handled it.
    test::RecordingObserver after_directory;
    bool handled_meanwhile = false;
    uint32_t Update(Observable*, uintptr_t argument) override {
      StatusRecord status(*reinterpret_cast<const Record*>(argument));
      if (status.Change() == USER_SIGNED_ON && client) {
        monitor->Subscribe(&after_directory, connection);
        client->Close();
        handled_meanwhile = WaitFor([&] { return after_directory.Count() == 1; }, std::chrono::seconds(5));
      }
      return 1;
    }
  } closer;
  auto [server, client] = loopback_.Connect(5);
  closer.client = client.get();
  closer.connection = server.get();
  closer.monitor = &monitor_;
  ASSERT_EQ(directory_->AddListener(&closer), 1u);

  OnlineUser user("ivy", "127.0.0.5", Clock::Now(), server.get(), 0);
  ASSERT_EQ(directory_->AddUser(user), 1u);
  server.release();  // the directory's, and already gone again
  EXPECT_TRUE(closer.handled_meanwhile);
  EXPECT_EQ(directory_->CountUsers(), 0u);
  EXPECT_EQ(directory_->Total(), 0u);
  auto notices = listener_.Notices();
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].Change(), USER_SIGNED_ON);
  EXPECT_EQ(notices[1].Change(), USER_SIGNED_OFF);
  EXPECT_EQ(notices[1].Name(), "ivy");
  EXPECT_EQ(LogLines(2), (std::vector<std::string>{Logged(1, 0), Logged(0, 0)}));
  directory_->RemoveListener(&closer);
}

TEST_F(OnlineDirectoryTest, UnknownCodesAndStoppedDirectoryAnswerZero) {
  EXPECT_EQ(directory_->Send({99}), 0u);
  EXPECT_EQ(directory_->Send({108}), 0u);
  Add("hank", 2);
  directory_->Stop();
  EXPECT_EQ(directory_->CountUsers(), 0u);
  EXPECT_FALSE(directory_->FindUser("hank"));
  // The monitor, stopping after the directory, resets the connection; its notice changes nothing.
  monitor_.Stop();
  EXPECT_TRUE(clients_.back()->SeesClose(5000));
}

}  // namespace
}  // namespace corvane
