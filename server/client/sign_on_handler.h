// The sign-on request, CONNECT (1000): RequestHandler::Connect is implemented in
// sign_on_handler.cpp. The handler tells the client the address the server sees, reads the name,
// password and behind-proxy flag, checks the user limit and then the password, waits for the
// proxy link of a client behind a proxy or firewall, sends the welcome text, and hands the open
// connection to the OnlineDirectory, which owns it from then on.
//
// Replies on the connection, each {request stamp, status, length} + bytes:
//   1. {1, n} + the client's address as seen here, before anything else is read;
//   2. only for a client behind a proxy that passed the checks: {1, 4} + the link token;
//   3. the final {status, n} + text: the welcome text, or one of the refusal texts below.
//
// Proxy rendezvous, sign-on side: the handler posts itself on the RendezvousBoard (kind
// kProxyLink), sends the token, and waits up to kLinkWaitMs (nominal) on its mailbox. The
// PROXYLINK handler resolves the token and sends this task the message {0, 0}; the sign-on answers
// it at once with {1, 0} and takes the sender as the user's link task. A link task whose sign-on
// fails after that pairing is sent {0, 0}, which ends the link.
#pragma once

#include <cstdint>

namespace corvane {

// The final reply's texts besides the welcome text (the no-account text is followed by the
// product web address).
inline constexpr const char kUserLimitText[] =
    "Sorry, too many users connected at this moment, please try again later ...";
inline constexpr const char kWrongPasswordText[] = "Incorrect password, please try again ...";
inline constexpr const char kNoAccountPrefix[] = "No active account, please get more information at\n\n\t";
inline constexpr const char kConnectionTimeoutText[] = "Sorry, connection timeout";

// The longest client address text taken from a connection.
inline constexpr uint32_t kMaxAddressText = 256;
// How long a sign-on waits for its proxy link (nominal TimeBase milliseconds).
inline constexpr uint64_t kLinkWaitMs = 120000;

// The answer words of the sign-on task to the PROXYLINK task's message: paired.
inline constexpr uintptr_t kLinkPaired = 1;

}  // namespace corvane
