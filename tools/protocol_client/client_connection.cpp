/*
 * Implements the connection steps of ClientConnection on top of the stream helpers. Connect must
 * come first. Handshake sends the request header and reads the acknowledgement. Request adds the
 * payload and one reply on top of Handshake, stopping at the first step that fails. The time limit
 * set by SetTimeoutMs applies to every frame read here.
 */
#include "tools/protocol_client/client_connection.h"

#include "runtime/stream_helpers.h"

namespace corvane {

ClientConnection::ClientConnection(std::string local_address) : local_address_(std::move(local_address)) {}

bool ClientConnection::Connect(const std::string& server_host, uint16_t server_port) {
  // An existing valid socket is reused rather than created again.
  if (!socket_.IsValid() && !socket_.Create()) return false;
  // Binding with port 0 fixes only the local address; the system picks the port.
  if (!local_address_.empty() && !socket_.BindAddress(local_address_.c_str(), 0)) return false;
  return socket_.Connect(server_host.c_str(), server_port) != 0;
}

bool ClientConnection::SendBytes(const void* bytes, uint32_t length) { return SendAll(&socket_, bytes, length) != 0; }

bool ClientConnection::SendHeader(const FrameHeader& header) { return SendFrame(&socket_, header, nullptr, 0) != 0; }

bool ClientConnection::Handshake(uint32_t code, uint32_t length, Frame* acknowledgement, uint32_t stamp) {
  return SendHeader(FrameHeader{stamp, code, length}) && ReadFrame(acknowledgement);
}

bool ClientConnection::Request(uint32_t code, const std::string& payload, Frame* acknowledgement, Frame* reply,
                               uint32_t stamp) {
  if (!Handshake(code, static_cast<uint32_t>(payload.size()), acknowledgement, stamp)) return false;
  // The payload is sent only after an acknowledgement with kStatusSuccess. A refusal returns false
  // with the acknowledgement filled in for the caller to inspect.
  if (acknowledgement->header.code != kStatusSuccess) return false;
  if (!payload.empty() && !SendBytes(payload)) return false;
  return ReadFrame(reply);
}

}  // namespace corvane
