// SignOnSession: a client program's sign-on connection. SignOn sends CONNECT with the name, the
// password and the behind-proxy flag and reads the replies: the address the server sees, for a
// client behind a proxy the link token, then the final status and text. A successful sign-on
// leaves the connection open; the client then stays listed as long as it answers the server's
// keep-alive bytes, each by echoing it, as client programs do.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tools/protocol_client/address_requests.h"
#include "tools/protocol_client/client_connection.h"
#include "tools/protocol_client/request_outcome.h"

namespace corvane {

struct SignOnResult {
  RequestOutcome outcome;    // the final reply (or how far the request got)
  std::string seen_address;  // the first reply: this client's address as the server sees it
  uint32_t link_token = 0;   // the second reply, behind a proxy only; 0 when none came

  bool SignedOn() const { return outcome.Succeeded(); }
};

// The sign-on block: name length, password length, info length, name, password, info; the info
// is one word, 1 behind a proxy or firewall, else 0.
std::string SignOnBlock(const std::string& name, const std::string& password, bool behind_proxy);

class SignOnSession {
 public:
  // Called with the link token as soon as it arrives, before the final reply is awaited: the
  // moment a client behind a proxy opens its proxy link.
  using LinkTokenHandler = std::function<void(uint32_t token)>;

  explicit SignOnSession(const ServerEndpoint& server);

  // The whole sign-on. Reads wait up to the endpoint's timeout, except the final reply after a
  // link token, which waits up to `link_wait_ms` (the server waits 120 s for the link).
  SignOnResult SignOn(const std::string& name, const std::string& password, bool behind_proxy = false,
                      const LinkTokenHandler& on_link_token = {}, int link_wait_ms = 130000);

  // Sends a raw sign-on block (tests of malformed input): the same replies as SignOn.
  SignOnResult SignOnWithBlock(const std::string& block, bool expect_token = false,
                               const LinkTokenHandler& on_link_token = {}, int link_wait_ms = 130000);

  // Echoes every keep-alive byte that arrives within `wait_ms` (0: only those waiting now).
  // The count of bytes answered, or -1 once the server has closed the connection.
  int AnswerKeepAlives(int wait_ms);

  // Total keep-alive bytes answered, and the last byte (the server's period in seconds).
  uint64_t Answered() const { return answered_; }
  uint8_t LastKeepAlive() const { return last_keep_alive_; }

  // The signed-on user leaves by closing the connection (there is no sign-off request).
  void Close() { connection_.Close(); }
  Socket& socket() { return connection_.socket(); }
  ClientConnection& connection() { return connection_; }

 private:
  ServerEndpoint server_;
  ClientConnection connection_;
  uint64_t answered_ = 0;
  uint8_t last_keep_alive_ = 0;
};

}  // namespace corvane
