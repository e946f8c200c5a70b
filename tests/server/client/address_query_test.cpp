// The address queries through a Listener in this process: IPQUERY of signed-on users (exact
// names only), of nobody and without a name; PROXYIPQUERY with and without a payload; their log
// lines; and QueryRemoteAddress against a second server on other ports of the loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "runtime/socket.h"
#include "server/client/address_lookup.h"
#include "server/client/request_codes.h"
#include "tests/server/client/sign_on_rig.h"
#include "tools/protocol_client/address_requests.h"
#include "tools/protocol_client/client_connection.h"
#include "tools/protocol_client/sign_on_session.h"

namespace corvane {
namespace {

using test::SignOnRig;
using test::SplitLogItems;

::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new test::ClientEnvironment);

class AddressQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rig_.Start());
    rig_.MakeAccount("alice", "secret");
    alice_ = std::make_unique<SignOnSession>(rig_.Endpoint(7));
    ASSERT_TRUE(alice_->SignOn("alice", "secret").SignedOn());
    ASSERT_TRUE(test::WaitFor([&] { return rig_.Directory().CountUsers() == 1; }));
  }

  SignOnRig rig_;
  std::unique_ptr<SignOnSession> alice_;
};

TEST_F(AddressQueryTest, IpQueryFindsOnlyTheExactName) {
  struct Case {
    std::string name;
    uint32_t status;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"alice", 1, "127.0.0.7"},
      {"Alice", 0, ""},   // names are compared exactly
      {"alice ", 0, ""},
      {"bob", 0, ""},
      {"", 0, ""},        // header length 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("name \"" + c.name + "\"");
    RequestOutcome outcome = QueryUserAddress(rig_.Endpoint(9), c.name);
    ASSERT_EQ(outcome.stage, RequestOutcome::Stage::kReplied);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.text, c.text);
  }
  EXPECT_EQ(UserAddress(&rig_.Directory(), "alice"), "127.0.0.7");
  EXPECT_EQ(UserAddress(&rig_.Directory(), "ALICE"), "");
  EXPECT_EQ(UserAddress(nullptr, "alice"), "");

  // One line per query, in the order the queries ended (each waits for its client's close).
  std::vector<std::string> logged = rig_.WaitLogTexts("IPQUERY", cases.size());
  ASSERT_EQ(logged.size(), cases.size());
  for (const Case& c : cases) {
    SCOPED_TRACE("name \"" + c.name + "\"");
    int seen = 0;
    for (const std::string& text : logged) {
      std::vector<std::string> items = SplitLogItems(text);
      ASSERT_EQ(items.size(), 4u) << text;
      if (items[0] != c.name) continue;
      ++seen;
      EXPECT_EQ(items[1], "127.0.0.9") << "the requester's address";
      EXPECT_FALSE(items[2].empty());
      EXPECT_EQ(items[3], c.status == 1 ? "Success" : "Failure");
    }
    EXPECT_EQ(seen, 1);
  }
}

// The reply comes first, then the server waits for the client to close.
TEST_F(AddressQueryTest, IpQueryWaitsForTheClientToClose) {
  ClientConnection client(LoopbackAddress(11));
  ASSERT_TRUE(client.Connect("127.0.0.1", rig_.Port()));
  Frame acknowledgement, reply;
  ASSERT_TRUE(client.Request(kRequestIpQuery, "alice", &acknowledgement, &reply, kServerStamp.Word()));
  EXPECT_EQ(reply.header.stamp, kServerStamp.Word());
  EXPECT_EQ(reply.payload, "127.0.0.7");
  EXPECT_FALSE(client.WaitServerClose(200)) << "the server leaves the close to the client";
  client.Close();
  EXPECT_EQ(rig_.WaitLogTexts("IPQUERY", 1).size(), 1u);
}

TEST_F(AddressQueryTest, ProxyIpQueryAnswersTheRequestersAddressWithoutReadingAPayload) {
  RequestOutcome plain = QueryOwnAddress(rig_.Endpoint(12));
  ASSERT_TRUE(plain.Succeeded());
  EXPECT_EQ(plain.text, "127.0.0.12");

  // A payload is announced and never read: the reply comes anyway.
  ClientConnection client(LoopbackAddress(13));
  ASSERT_TRUE(client.Connect("127.0.0.1", rig_.Port()));
  Frame acknowledgement, reply;
  ASSERT_TRUE(client.Handshake(kRequestProxyIpQuery, 50, &acknowledgement));
  ASSERT_TRUE(client.ReadFrame(&reply));
  EXPECT_EQ(reply.header.code, 1u);
  EXPECT_EQ(reply.payload, "127.0.0.13");
  client.Close();

  // One line each, in the order the requests ended.
  std::vector<std::string> logged = rig_.WaitLogTexts("PROXYIPQUERY", 2);
  ASSERT_EQ(logged.size(), 2u);
  std::vector<std::string> requesters;
  for (const std::string& text : logged) {
    std::vector<std::string> items = SplitLogItems(text);
    ASSERT_EQ(items.size(), 3u) << text;
    EXPECT_EQ(items[2], "Success");
    requesters.push_back(items[0]);
  }
  std::sort(requesters.begin(), requesters.end());
  EXPECT_EQ(requesters, (std::vector<std::string>{"127.0.0.12", "127.0.0.13"}));
}

// A second server on other ports asks this one, as servers do for watchers signed on elsewhere.
TEST_F(AddressQueryTest, RemoteAddressQueryAsksAnotherServer) {
  SignOnRig other;
  ASSERT_TRUE(other.Start());
  ASSERT_NE(other.Port(), rig_.Port());

  Socket socket;
  EXPECT_EQ(QueryRemoteAddress("alice", "127.0.0.1", &socket, nullptr, other.Log(), rig_.Port()), "127.0.0.7");
  EXPECT_TRUE(socket.IsValid()) << "closed and created again for the next use";
  EXPECT_EQ(QueryRemoteAddress("nobody", "127.0.0.1", &socket, nullptr, other.Log(), rig_.Port()), "");
  // Nobody listens on port 1: the connect is refused at once.
  EXPECT_EQ(QueryRemoteAddress("alice", "127.0.0.1", &socket, nullptr, other.Log(), 1), "");

  std::vector<std::string> logged = other.WaitLogTexts("REMOTECLIENTIPQUERY", 3);
  ASSERT_EQ(logged.size(), 3u);
  std::vector<std::string> found = SplitLogItems(logged[0]);
  ASSERT_EQ(found.size(), 5u) << logged[0];
  EXPECT_EQ(found[0], "alice");
  EXPECT_EQ(found[1], "127.0.0.1");
  EXPECT_EQ(found[2], "127.0.0.7");
  EXPECT_EQ(found[4], "Success");
  EXPECT_EQ(SplitLogItems(logged[1])[2], "");
  EXPECT_EQ(SplitLogItems(logged[1])[4], "Failure");
  EXPECT_EQ(SplitLogItems(logged[2])[4], "Failure");
  // The queried server logged the question as an IPQUERY from the asking side.
  std::vector<std::string> asked = rig_.WaitLogTexts("IPQUERY", 2);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(std::count_if(asked.begin(), asked.end(),
                          [](const std::string& text) {
                            std::vector<std::string> items = SplitLogItems(text);
                            return items[0] == "alice" && items[1] == "127.0.0.1" && items[3] == "Success";
                          }),
            1);
}

}  // namespace
}  // namespace corvane
