// Relay on its own, over loopback pairs: frames pass unchanged (headers included, bare headers
// too), long frames stream through in chunks of at most 102400 bytes, and every way the relay
// ends (clean close, a frame broken off, a send that fails, no chunk buffer) ends the right
// connections and gives the right result.
#include "server/client/relay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/time_base.h"
#include "server/client/frame_header.h"
#include "tests/server/client/client_test_support.h"

namespace corvane {
namespace {

using test::ClientEnd;
using test::Loopback;

::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new test::ClientEnvironment);

std::vector<uint8_t> FrameBytes(uint32_t stamp, uint32_t code, const std::string& payload, uint32_t length) {
  uint8_t header[FrameHeader::kSize];
  FrameHeader{stamp, code, length}.Encode(header);
  std::string bytes(reinterpret_cast<const char*>(header), sizeof(header));
  bytes += payload;
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}
std::vector<uint8_t> FrameBytes(uint32_t stamp, uint32_t code, const std::string& payload) {
  return FrameBytes(stamp, code, payload, static_cast<uint32_t>(payload.size()));
}

// Reads exactly `length` bytes from the client end, each within 5 s; shorter on close/time-out.
std::vector<uint8_t> ReadBytes(ClientEnd& end, size_t length) {
  std::vector<uint8_t> bytes;
  bytes.reserve(length);
  while (bytes.size() < length) {
    int byte = end.ReadByte(5000);
    if (byte < 0) break;
    bytes.push_back(static_cast<uint8_t>(byte));
  }
  return bytes;
}

// The relay from one connection to another, each a loopback pair: the test writes at `source`
// (the from-side's client) and reads at `sink` (the to-side's client).
class RelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto first = loopback_.Connect(2);
    auto second = loopback_.Connect(3);
    ASSERT_TRUE(first.first && second.first);
    from_ = std::move(first.first);
    source_ = std::move(first.second);
    to_ = std::move(second.first);
    sink_ = std::move(second.second);
  }
  void TearDown() override {
    SetRelayTestHooks(nullptr);
    TimeBase::Reset();
  }

  void StartRelay() {
    result_ = std::async(std::launch::async, [this] { return Relay(from_.get(), to_.get()); });
  }
  // The relay's result within 10 s; -1 if it has not ended.
  int Result() {
    if (result_.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return -1;
    return static_cast<int>(result_.get());
  }

  Loopback loopback_;
  std::unique_ptr<Socket> from_, to_;
  std::unique_ptr<ClientEnd> source_, sink_;
  std::future<uint32_t> result_;
};

TEST_F(RelayTest, FramesPassUnchangedAndACleanCloseEndsTheOtherSide) {
  StartRelay();
  // Any header words pass as they are, also a bare header with length 0.
  const std::vector<std::vector<uint8_t>> frames = {
      FrameBytes(0xDEADBEEF, 7, "hello"),
      FrameBytes(0x0013FFEC, 101, ""),
      FrameBytes(0x12345678, 0xFFFFFFFF, std::string(3, '\0')),
  };
  for (const auto& frame : frames) {
    ASSERT_TRUE(source_->Write(frame));
    EXPECT_EQ(ReadBytes(*sink_, frame.size()), frame);
  }
  source_->Close();
  EXPECT_EQ(Result(), 1);
  EXPECT_TRUE(sink_->SeesClose(5000));
}

TEST_F(RelayTest, LongFrameStreamsThroughInChunksOfAtMost102400Bytes) {
  std::mutex mutex;
  std::vector<uint32_t> chunks;
  RelayTestHooks hooks;
  hooks.chunk_passed = [&](uint32_t size) {
    std::lock_guard<std::mutex> lock(mutex);
    chunks.push_back(size);
  };
  SetRelayTestHooks(&hooks);
  StartRelay();

  std::string payload(300000, '\0');
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 131 % 251);
  const auto frame = FrameBytes(0x0013FFEC, 5, payload);
  std::thread writer([&] { source_->Write(frame); });
  EXPECT_EQ(ReadBytes(*sink_, frame.size()), frame);
  writer.join();
  source_->Close();
  EXPECT_EQ(Result(), 1);
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(chunks, (std::vector<uint32_t>{102400, 102400, 95200}));
}

TEST_F(RelayTest, FrameBrokenOffMidwayEndsBothSidesAsAFailure) {
  StartRelay();
  // A frame that announces 4 GiB (far beyond one chunk) and stops after a few bytes.
  const auto frame = FrameBytes(1, 2, "abc", 0xFFFFFFFF);
  ASSERT_TRUE(source_->Write(frame));
  // The header passes at once; the payload waits for a whole chunk, which never comes.
  const std::vector<uint8_t> header(frame.begin(), frame.begin() + FrameHeader::kSize);
  EXPECT_EQ(ReadBytes(*sink_, FrameHeader::kSize), header);
  source_->Abort();
  EXPECT_EQ(Result(), 0);
  EXPECT_TRUE(sink_->SeesClose(5000));
}

TEST_F(RelayTest, ReceiverGoneEndsTheSenderToo) {
  StartRelay();
  sink_->Abort();
  // Sends into the reset connection fail sooner or later; the relay then ends the from side.
  const auto frame = FrameBytes(1, 2, std::string(200000, 'x'));
  for (int i = 0; i < 50 && result_.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready; ++i)
    if (!source_->Write(frame)) break;
  EXPECT_EQ(Result(), 0);
  EXPECT_TRUE(source_->SeesClose(5000));
}

TEST_F(RelayTest, NoChunkBufferAfterSevenAttemptsEndsBoth) {
  TimeBase::SetSpeedForTest(1000);  // the 5 s pauses take 5 ms
  std::atomic<int> attempts{0};
  RelayTestHooks hooks;
  hooks.fail_allocation = [&] {
    ++attempts;
    return true;
  };
  SetRelayTestHooks(&hooks);
  StartRelay();
  ASSERT_TRUE(source_->Write(FrameBytes(1, 2, "payload")));
  EXPECT_EQ(Result(), 0);
  EXPECT_EQ(attempts.load(), 7);
  // The header went on before the buffer was asked for; then both ends close.
  EXPECT_EQ(ReadBytes(*sink_, FrameHeader::kSize).size(), FrameHeader::kSize);
  EXPECT_TRUE(sink_->SeesClose(5000));
  EXPECT_TRUE(source_->SeesClose(5000));
}

TEST_F(RelayTest, AllocationThatRecoversKeepsTheFrame) {
  TimeBase::SetSpeedForTest(1000);
  std::atomic<int> attempts{0};
  RelayTestHooks hooks;
  hooks.fail_allocation = [&] { return ++attempts <= 3; };
  SetRelayTestHooks(&hooks);
  StartRelay();
  const auto frame = FrameBytes(9, 8, "survives");
  ASSERT_TRUE(source_->Write(frame));
  EXPECT_EQ(ReadBytes(*sink_, frame.size()), frame);
  EXPECT_EQ(attempts.load(), 4);
  source_->Close();
  EXPECT_EQ(Result(), 1);
}

}  // namespace
}  // namespace corvane
