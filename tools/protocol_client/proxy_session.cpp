/*
 * Drives the client side of proxy links and relayed calls, with one ClientConnection per object.
 * ProxyLink and RelayedCall both open their request through Exchange. Exchange connects, sends the
 * header with the given stamp, sends the payload and waits for one reply, but unlike the simple
 * address queries it leaves the connection open. After a successful Open, WaitCallNotice reads
 * further frames from the same link. After a successful Call or Answer, SendFrame, ReadFrame and
 * ReadBytes carry frames over the relayed connection.
 */
#include "tools/protocol_client/proxy_session.h"

#include "server/client/request_codes.h"
#include "tools/protocol_client/payload_builder.h"
#include "tools/protocol_client/timed_io.h"

namespace corvane {

namespace {

// Handshake, payload, and the one reply frame, whose read waits up to `reply_wait_ms`.
RequestOutcome Exchange(ClientConnection& connection, const ServerEndpoint& server, uint32_t code,
                        const std::string& payload, uint32_t stamp, int reply_wait_ms) {
  RequestOutcome outcome;
  // The acknowledgement read uses the endpoint's time-out. Only the reply read below gets
  // reply_wait_ms, which for a PROXYCALL must outlast the server's wait for the callee.
  connection.SetTimeoutMs(server.timeout_ms);
  if (!connection.Connect(server.host, server.port)) return outcome;
  Frame acknowledgement;
  if (!connection.Handshake(code, static_cast<uint32_t>(payload.size()), &acknowledgement, stamp)) {
    outcome.stage = RequestOutcome::Stage::kNoAcknowledgement;
    return outcome;
  }
  // A refusal keeps the acknowledgement's text and sends no payload.
  if (acknowledgement.header.code != kStatusSuccess) {
    outcome.stage = RequestOutcome::Stage::kRefused;
    outcome.text = acknowledgement.payload;
    return outcome;
  }
  Frame reply;
  if ((!payload.empty() && !connection.SendBytes(payload)) ||
      !ReadFrameWithin(connection.socket(), &reply, reply_wait_ms)) {
    outcome.stage = RequestOutcome::Stage::kNoReply;
    return outcome;
  }
  outcome.stage = RequestOutcome::Stage::kReplied;
  outcome.status = reply.header.code;
  outcome.text = reply.payload;
  // The connection stays open on success, because the link or relay continues over it.
  return outcome;
}

}  // namespace

ProxyLink::ProxyLink(const ServerEndpoint& server) : server_(server), connection_(server.local_address) {}

// The token becomes the 4-byte little-endian payload that WordBytes builds.
RequestOutcome ProxyLink::Open(uint32_t token, uint32_t stamp) { return OpenWithPayload(WordBytes(token), stamp); }

RequestOutcome ProxyLink::OpenWithPayload(const std::string& payload, uint32_t stamp) {
  return Exchange(connection_, server_, kRequestProxyLink, payload, stamp, server_.timeout_ms);
}

// header is filled from any frame that arrives, so a caller can see what came instead of a notice.
// The token is written only for a frame with the call code and exactly 4 payload bytes.
bool ProxyLink::WaitCallNotice(uint32_t* token, int timeout_ms, FrameHeader* header) {
  Frame notice;
  if (!ReadFrameWithin(connection_.socket(), &notice, timeout_ms)) return false;
  if (header != nullptr) *header = notice.header;
  if (notice.header.code != kRequestProxyCall || notice.payload.size() != 4) return false;
  *token = FrameHeader::GetWord(reinterpret_cast<const uint8_t*>(notice.payload.data()));
  return true;
}

RelayedCall::RelayedCall(const ServerEndpoint& server) : server_(server), connection_(server.local_address) {}

RequestOutcome RelayedCall::Call(const std::string& callee, int reply_wait_ms) {
  return Request(kRequestProxyCall, callee, reply_wait_ms);
}

// The token taken from a notice goes back as a 4-byte little-endian payload.
RequestOutcome RelayedCall::Answer(uint32_t token, int reply_wait_ms) {
  return Request(kRequestProxyAnswer, WordBytes(token), reply_wait_ms);
}

RequestOutcome RelayedCall::Request(uint32_t code, const std::string& payload, int reply_wait_ms) {
  // Relayed requests always use the server stamp, whereas ProxyLink::Open takes one as a
  // parameter.
  return Exchange(connection_, server_, code, payload, kServerStamp.Word(), reply_wait_ms);
}

bool RelayedCall::SendFrame(const FrameHeader& header, const std::string& payload) {
  // Qualified so the call reaches the free SendFrame function; unqualified, the name would resolve
  // to this member.
  return corvane::SendFrame(&connection_.socket(), header, payload.data(), static_cast<uint32_t>(payload.size())) != 0;
}

bool RelayedCall::ReadFrame(Frame* frame, int timeout_ms) {
  return ReadFrameWithin(connection_.socket(), frame, timeout_ms);
}

bool RelayedCall::ReadBytes(uint32_t length, std::string* out, int timeout_ms) {
  return ReadExactly(connection_.socket(), length, out, timeout_ms);
}

}  // namespace corvane
