/*
 * Accepts frames a server pushes and queues them on a background thread for a test to collect.
 * Start binds and listens, then spawns Run, which accepts one connection at a time and hands it to
 * Take. Take answers the header, reads the payload and sends the final reply, then appends the
 * frame to frames_ under mutex_ and wakes WaitFrame. Stop sets stopping_ and closes the listening
 * socket, so the blocked Accept returns and Run ends before the join.
 */
#include "tools/protocol_client/push_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>

#include "server/client/frame_header.h"

namespace corvane {

namespace {

constexpr int kPeerTimeoutMs = 5000;
constexpr uint32_t kMaxPushLength = 16 << 20;

}  // namespace

PushListener::PushListener(std::string local_address, uint16_t port)
    : local_address_(std::move(local_address)), port_(port) {}

PushListener::~PushListener() { Stop(); }

bool PushListener::Start() {
  // A second Start while the thread runs is refused. After Stop has joined the thread, the socket
  // Stop closed is created again here.
  if (thread_.joinable()) return false;
  stopping_.store(false);
  if (!listening_.IsValid()) listening_.Create();
  if (!listening_.BindAddress(local_address_.c_str(), port_) || !listening_.Listen(64)) return false;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void PushListener::Stop() {
  stopping_.store(true);
  listening_.Close();
  if (thread_.joinable()) thread_.join();
}

void PushListener::Run() {
  while (!stopping_.load()) {
    std::unique_ptr<Socket> connection(listening_.Accept());
    // A null connection ends the loop, and Stop relies on this by closing the listening socket.
    // The unique_ptr closes each connection once it has been served.
    if (!connection) break;
    Take(connection.get());
  }
}

void PushListener::Take(Socket* connection) {
  PushedFrame pushed;
  pushed.from = connection->PeerAddressText().Std();
  FrameHeader& header = pushed.frame.header;
  // A header that is late or announces more than 16 MiB drops the connection without an answer,
  // and nothing is queued.
  if (!ReadHeaderWithin(*connection, &header, kPeerTimeoutMs) || header.length > kMaxPushLength) return;
  if (!SendFrame(connection, FrameHeader{header.stamp, kStatusSuccess, 0}, nullptr, 0)) return;
  if (!ReadExactly(*connection, header.length, &pushed.frame.payload, kPeerTimeoutMs)) return;
  // final_status_ is read at this moment, so SetFinalStatus affects deliveries whose payload
  // arrives after it. The frame is queued even if this send fails.
  SendFrame(connection, FrameHeader{header.stamp, final_status_.load(), 0}, nullptr, 0);
  {
    std::lock_guard<std::mutex> hold(mutex_);
    frames_.push_back(std::move(pushed));
  }
  arrived_.notify_all();
  WaitPeerClose(*connection, kPeerTimeoutMs);
}

bool PushListener::WaitFrame(PushedFrame* out, int timeout_ms) {
  std::unique_lock<std::mutex> hold(mutex_);
  // The predicate returns at once when frames are already queued, and it ignores spurious wakeups.
  // The call gives false only when the timeout passes and the queue is still empty.
  if (!arrived_.wait_for(hold, std::chrono::milliseconds(timeout_ms), [this] { return !frames_.empty(); }))
    return false;
  *out = std::move(frames_.front());
  frames_.pop_front();
  return true;
}

size_t PushListener::Pending() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return frames_.size();
}

}  // namespace corvane
