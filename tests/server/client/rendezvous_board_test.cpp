// RendezvousBoard: a token names its waiting task only for the one kind of rendezvous and only
// while the posting lives; tokens are never 0 and never collide; two library threads meet
// through it.
#include "server/client/rendezvous_board.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "runtime/thread_lib.h"

namespace corvane {
namespace {

// Sets up the thread library once, before any test runs; the message tests below need it, and a
// result of 0 from ThreadLibInit fails the whole run.
class ThreadLibEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_NE(ThreadLibInit(4999), 0u); }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ThreadLibEnvironment);

TEST(RendezvousBoardTest, TokenResolvesOnlyForItsKindAndOnlyWhilePosted) {
  RendezvousBoard board;
  uint32_t token = 0;
  {
    // The Posting withdraws its entry when it leaves this scope, which the checks after the braces
    // rely on.
    RendezvousBoard::Posting posting = board.Post(RendezvousKind::kProxyLink, 4242);
    ASSERT_TRUE(posting);
    token = posting.Token();
    EXPECT_NE(token, 0u);
    // A token yields its task only for the kind it was posted under; another kind, a neighbouring
    // token or the token 0 all resolve to 0, meaning no task.
    EXPECT_EQ(board.Resolve(token, RendezvousKind::kProxyLink), 4242u);
    EXPECT_EQ(board.Resolve(token, RendezvousKind::kCallAnswer), 0u);
    EXPECT_EQ(board.Resolve(token ^ 1u, RendezvousKind::kProxyLink), 0u);
    EXPECT_EQ(board.Resolve(0, RendezvousKind::kProxyLink), 0u);
    EXPECT_EQ(board.Count(), 1u);
  }
  EXPECT_EQ(board.Resolve(token, RendezvousKind::kProxyLink), 0u);
  EXPECT_EQ(board.Count(), 0u);

  RendezvousBoard::Posting early = board.Post(RendezvousKind::kCallAnswer, 8);
  const uint32_t early_token = early.Token();
  // Withdraw ends the entry early, before the posting is destroyed.
  early.Withdraw();
  EXPECT_EQ(board.Resolve(early_token, RendezvousKind::kCallAnswer), 0u);
  // Posting task 0 gives an empty posting, so 0 can keep meaning "no task".
  EXPECT_FALSE(board.Post(RendezvousKind::kProxyLink, 0)) << "task 0 is never posted";
}

TEST(RendezvousBoardTest, MovedPostingKeepsTheEntryAndWithdrawsItOnce) {
  RendezvousBoard board;
  RendezvousBoard::Posting outer;
  uint32_t token = 0;
  {
    RendezvousBoard::Posting inner = board.Post(RendezvousKind::kProxyLink, 12);
    token = inner.Token();
    // After the move, only `outer` owns the entry, so leaving the scope withdraws nothing.
    outer = std::move(inner);
  }
  EXPECT_EQ(board.Resolve(token, RendezvousKind::kProxyLink), 12u) << "the moved-from posting withdrew the entry";
  // Assigning a new posting withdraws the old entry, so the board holds just one.
  outer = board.Post(RendezvousKind::kProxyLink, 16);  // the old entry goes as the new one comes
  EXPECT_EQ(board.Resolve(token, RendezvousKind::kProxyLink), 0u);
  EXPECT_EQ(board.Count(), 1u);
}

TEST(RendezvousBoardTest, SkipsZeroAndLiveTokensAndGivesUpOnABrokenSource) {
  std::vector<uint32_t> draws = {0, 7, 0, 7, 7, 9};
  size_t next = 0;
  // Trace of the injected draws: the first Post skips 0 and takes 7. The second skips 0, skips 7
  // twice because it is still live, and takes 9. The third sees only zeros once the list runs out,
  // so it gives up.
  RendezvousBoard board([&] { return next < draws.size() ? draws[next++] : 0u; });
  RendezvousBoard::Posting first = board.Post(RendezvousKind::kProxyLink, 4);
  RendezvousBoard::Posting second = board.Post(RendezvousKind::kCallAnswer, 8);
  EXPECT_EQ(first.Token(), 7u);
  EXPECT_EQ(second.Token(), 9u) << "a token still posted is never handed out twice";
  EXPECT_EQ(board.Resolve(9, RendezvousKind::kCallAnswer), 8u);

  RendezvousBoard::Posting none = board.Post(RendezvousKind::kProxyLink, 12);  // only zeros left
  EXPECT_FALSE(none);
  EXPECT_EQ(board.Count(), 2u);
}

TEST(RendezvousBoardTest, SystemTokensAreDistinctAndNeverThreadIds) {
  RendezvousBoard board;
  // All 2000 postings stay alive, so a reused token would show up as a duplicate in the set.
  std::vector<RendezvousBoard::Posting> postings;
  std::set<uint32_t> tokens;
  for (int i = 0; i < 2000; ++i) {
    postings.push_back(board.Post(RendezvousKind::kProxyLink, ThreadSelf()));
    ASSERT_TRUE(postings.back());
    tokens.insert(postings.back().Token());
  }
  EXPECT_EQ(tokens.size(), 2000u);
  // No token equals a thread id, so a token is never taken for a task.
  EXPECT_EQ(tokens.count(ThreadSelf()), 0u);
}

// A waiting library thread posts itself; a peer resolves the token and sends; the waiter answers.
// After the wait the token leads nowhere.
TEST(RendezvousBoardTest, TwoLibraryThreadsMeetThroughAToken) {
  RendezvousBoard board;
  struct Shared {
    RendezvousBoard* board;
    std::atomic<uint32_t> token{0};
    std::atomic<uint32_t> received_from{0};
  } shared{&board};

  uint32_t waiter = ThreadCreate(
      [](void* argument) -> uint32_t {
        auto* s = static_cast<Shared*>(argument);
        RendezvousBoard::Posting posting = s->board->Post(RendezvousKind::kProxyLink);
        s->token.store(posting.Token());
        Message message;
        uint32_t sender = MsgReceiveTimed(&message, 10000);
        if (sender == 0) return 0;
        Message answer(1, 0);
        MsgReply(sender, &answer);
        s->received_from.store(sender);
        return 1;
      },
      &shared);
  ASSERT_NE(waiter, 0u);
  ASSERT_EQ(ThreadResume(waiter), 1u);

  uint32_t token = 0;
  // Polls for the published token for up to 1000 × 5 ms = 5 s.
  for (int i = 0; i < 1000 && (token = shared.token.load()) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_NE(token, 0u);
  const uint32_t task = board.Resolve(token, RendezvousKind::kProxyLink);
  EXPECT_EQ(task, waiter);
  Message link(0, 0);
  // MsgSend returns once the waiter replies, and the reply's data1 of 1 is checked next.
  ASSERT_NE(MsgSend(task, &link), 0u);
  EXPECT_EQ(link.data1, 1u);
  ASSERT_EQ(ThreadJoin(waiter, 10000), 1u);
  EXPECT_EQ(shared.received_from.load(), ThreadSelf());
  // The waiter's posting went out of scope when its function returned, so after the join the token
  // resolves to nothing.
  EXPECT_EQ(board.Resolve(token, RendezvousKind::kProxyLink), 0u);
}

}  // namespace
}  // namespace corvane
