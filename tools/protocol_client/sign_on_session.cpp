/*
 * Drives a client sign-on over a ClientConnection, then keeps the signed-on connection alive.
 * SignOn builds the length-prefixed block and passes it to SignOnWithBlock. That method connects,
 * handshakes with the block's length, reads the seen-address frame and sends the block. It then
 * reads either a link token followed by the final reply, or the final reply alone, moving
 * outcome.stage forward at each step. AnswerKeepAlives polls the same socket and echoes bytes,
 * keeping running totals in answered_ and last_keep_alive_.
 */
#include "tools/protocol_client/sign_on_session.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

#include "server/client/request_codes.h"
#include "tools/protocol_client/payload_builder.h"

namespace corvane {

std::string SignOnBlock(const std::string& name, const std::string& password, bool behind_proxy) {
  return LengthPrefixed({name, password, WordBytes(behind_proxy ? 1 : 0)});
}

SignOnSession::SignOnSession(const ServerEndpoint& server)
    : server_(server), connection_(server.local_address) {
  connection_.SetTimeoutMs(server.timeout_ms);
}

SignOnResult SignOnSession::SignOn(const std::string& name, const std::string& password, bool behind_proxy,
                                   const LinkTokenHandler& on_link_token, int link_wait_ms) {
  return SignOnWithBlock(SignOnBlock(name, password, behind_proxy), behind_proxy, on_link_token, link_wait_ms);
}

SignOnResult SignOnSession::SignOnWithBlock(const std::string& block, bool expect_token,
                                            const LinkTokenHandler& on_link_token, int link_wait_ms) {
  SignOnResult result;
  RequestOutcome& outcome = result.outcome;
  // A failed connect leaves the stage at its default, kNoConnection.
  if (!connection_.Connect(server_.host, server_.port)) return result;
  Frame acknowledgement;
  if (!connection_.Handshake(kRequestConnect, static_cast<uint32_t>(block.size()), &acknowledgement)) {
    outcome.stage = RequestOutcome::Stage::kNoAcknowledgement;
    return result;
  }
  if (acknowledgement.header.code != 1) {
    outcome.stage = RequestOutcome::Stage::kRefused;
    outcome.text = acknowledgement.payload;
    return result;
  }
  // From here on, any early return reports kNoReply. This covers the address frame, the block send
  // and the final read.
  outcome.stage = RequestOutcome::Stage::kNoReply;
  // The server sends our address before it reads the block.
  Frame seen;
  if (!connection_.ReadFrame(&seen)) return result;
  result.seen_address = seen.payload;
  // An empty block is not sent; the handshake has already announced its length as zero.
  if (!block.empty() && !connection_.SendBytes(block)) return result;

  Frame reply;
  if (!connection_.ReadFrame(&reply)) return result;
  // Behind a proxy, an accepted sign-on first sends the link token: {1, 4} + token. A refusal
  // comes straight as the final reply.
  if (expect_token && reply.header.code == 1 && reply.header.length == 4) {
    // A {1, 4} frame is taken as a token only when one is expected. Otherwise the same frame is
    // treated as the final reply with status 1.
    const auto* bytes = reinterpret_cast<const uint8_t*>(reply.payload.data());
    result.link_token = FrameHeader::GetWord(bytes);
    if (on_link_token) on_link_token(result.link_token);
    // The final reply may wait for the proxy link, so this read uses link_wait_ms. The endpoint
    // timeout is restored afterwards whether or not the reply came.
    connection_.SetTimeoutMs(link_wait_ms);
    const bool final_came = connection_.ReadFrame(&reply);
    connection_.SetTimeoutMs(server_.timeout_ms);
    if (!final_came) return result;
  }
  outcome.stage = RequestOutcome::Stage::kReplied;
  outcome.status = reply.header.code;
  outcome.text = reply.payload;
  return result;
}

int SignOnSession::AnswerKeepAlives(int wait_ms) {
  const int handle = connection_.socket().Handle();
  if (handle < 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  int count = 0;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd entry{handle, POLLIN, 0};
    // Once the deadline has passed, poll is given 0. So a wait_ms of 0 only drains bytes that are
    // already waiting.
    int ready = ::poll(&entry, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (ready < 0 && errno == EINTR) return count;  // a signal: let the caller look at it
    if (ready <= 0) return ready < 0 ? -1 : count;
    uint8_t bytes[256];
    // MSG_DONTWAIT keeps a spurious readiness from blocking. EAGAIN loops back to poll with the
    // shrinking remainder.
    ssize_t got = ::recv(handle, bytes, sizeof(bytes), MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (got <= 0) return -1;  // closed or reset: we are signed off
    // Each byte is the server's current period; echoing it lets the period follow the server's
    // target.
    if (::send(handle, bytes, static_cast<size_t>(got), MSG_NOSIGNAL) != got) return -1;
    count += static_cast<int>(got);
    answered_ += static_cast<uint64_t>(got);
    // For example, three bytes echoed in one pass add 3 to both count and answered_, and the third
    // byte is kept here.
    last_keep_alive_ = bytes[got - 1];
  }
}

}  // namespace corvane
