/*
 * Makes the two single-reply address queries, each on a connection of its own. SimpleRequest runs
 * the whole exchange in order: connect from the endpoint's local address, send the header with the
 * payload's length, read the acknowledgement, send the payload, read one reply frame, then close.
 * A failure after connecting records in the RequestOutcome the stage where the request ended. A
 * failed connect returns the outcome as constructed.
 */
#include "tools/protocol_client/address_requests.h"

#include "server/client/request_codes.h"
#include "tools/protocol_client/client_connection.h"

namespace corvane {
namespace {

// One request whose answer is a single reply frame; the client closes first, as the server
// expects.
RequestOutcome SimpleRequest(const ServerEndpoint& server, uint32_t code, const std::string& payload) {
  RequestOutcome outcome;
  ClientConnection connection(server.local_address);
  connection.SetTimeoutMs(server.timeout_ms);
  if (!connection.Connect(server.host, server.port)) return outcome;
  Frame acknowledgement;
  if (!connection.Handshake(code, static_cast<uint32_t>(payload.size()), &acknowledgement)) {
    outcome.stage = RequestOutcome::Stage::kNoAcknowledgement;
    return outcome;
  }
  // Any acknowledgement status other than 1 is a refusal. Its text travels in the acknowledgement
  // itself, and no payload is sent.
  if (acknowledgement.header.code != 1) {
    outcome.stage = RequestOutcome::Stage::kRefused;
    outcome.text = acknowledgement.payload;
    return outcome;
  }
  Frame reply;
  // An empty payload is not sent at all, since the header already announced length 0. A failed
  // send and a missing reply both count as kNoReply.
  if ((!payload.empty() && !connection.SendBytes(payload)) || !connection.ReadFrame(&reply)) {
    outcome.stage = RequestOutcome::Stage::kNoReply;
    return outcome;
  }
  outcome.stage = RequestOutcome::Stage::kReplied;
  outcome.status = reply.header.code;
  outcome.text = reply.payload;
  connection.Close();
  return outcome;
}

}  // namespace

RequestOutcome QueryUserAddress(const ServerEndpoint& server, const std::string& name) {
  return SimpleRequest(server, kRequestIpQuery, name);
}

RequestOutcome QueryOwnAddress(const ServerEndpoint& server) {
  return SimpleRequest(server, kRequestProxyIpQuery, std::string());
}

}  // namespace corvane
