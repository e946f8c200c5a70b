// Socket: one IPv4 TCP stream socket that keeps its last error instead of throwing. Blocking
// sends and receives are each preceded by a readiness wait (poll); ReceiveTimed limits that wait;
// a non-blocking Connect can be completed by polling IsConnected; ReadByte and Probe are the
// one-byte checks of a peer's presence.
//
// Thread contract: one thread uses a socket at a time, except that while one thread is blocked
// in Receive (or ReceiveAll), another may Send, ReadByte, Probe, Shutdown, Close or Reset it.
// Close and Reset never release the descriptor number while the object lives (it is pointed at a
// dead socket instead), so a thread still blocked on the old number can never end up reading a
// descriptor that the process has meanwhile opened for something else.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "runtime/string.h"

namespace corvane {

// Error codes set by the class itself; every other non-zero value is an errno value.
enum SocketError : uint32_t {
  kSocketHostNotFound = 1,    // host name could not be resolved
  kSocketNotConnected = 2,    // not connected, or the connection is closed
  kSocketOutOfMemory = 3,     // out of memory while accepting
  kSocketNoByte = 4,          // no byte waiting (ReadByte)
  kSocketConnectPending = 5,  // a non-blocking connect is in progress
};

class Socket {
 public:
  // A new, unconnected TCP socket (Create).
  Socket();
  // An accepted connection: takes ownership of `handle`; copies `length` bytes of the peer's
  // address (at most a sockaddr_in).
  Socket(int handle, const void* peer_address, uint32_t length);
  ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // Opens a fresh TCP socket (closing the current one first); clears address, connected and
  // last error. 1/0.
  uint32_t Create();
  // Not connected any more; the handle becomes invalid. 1 also when already closed.
  uint32_t Close();
  uint32_t IsValid() const { return open_.load() ? 1 : 0; }
  uint32_t LastError() const { return last_error_.load(); }

  // Binds to every local address at `port` (0: any free port), with SO_REUSEADDR. Fails while
  // connected.
  uint32_t Bind(uint16_t port);
  // Binds to one local IPv4 address (dotted text) before a Connect; port 0 lets the connect pick
  // the port. Fails while connected.
  uint32_t BindAddress(const char* address, uint16_t port);
  uint32_t Listen(int backlog = 5);
  // Blocks until a connection arrives. The caller owns the new socket. Null on failure, with
  // the system's error, or kSocketOutOfMemory (the connection is then closed). Connections that
  // fail between arrival and acceptance are skipped.
  Socket* Accept();

  uint32_t SetNonBlocking(uint32_t flag);
  // Host: dotted IPv4 text or a name (its first IPv4 address). kSocketConnectPending when a
  // non-blocking connect has not completed yet.
  uint32_t Connect(const char* host, uint16_t port);
  // 1 when connected; completes a pending non-blocking connect (zero wait). A connect that
  // failed leaves its error in LastError (never kSocketConnectPending).
  uint32_t IsConnected();
  // A connected socket is closed and replaced by a fresh one (connected 0, last error 0);
  // on a socket that is not connected nothing happens. 1/0.
  uint32_t Reset();

  // Waits without limit until writable, sends once. Bytes sent, or 0.
  uint32_t Send(const void* buffer, uint32_t length);
  // Waits without limit until readable, receives once. Bytes received, or 0 (also when the
  // peer closed: last error 0 then).
  uint32_t Receive(void* buffer, uint32_t length);
  // As Receive, waiting at most `seconds` nominal seconds (TimeBase); a time-out gives 0 with
  // last error 0.
  uint32_t ReceiveTimed(void* buffer, uint32_t length, uint32_t seconds);
  // Connected: waits without limit until the peer sends or closes, then marks the socket not
  // connected. 0 only when the wait itself fails.
  uint32_t WaitClose();

  uint32_t SendByte(uint8_t byte);
  // Reads one waiting byte without blocking: 1; nothing waiting: kSocketNoByte and 0; closed or
  // failed: kSocketNotConnected and 0.
  uint32_t ReadByte(uint8_t* byte);
  // 1 while the peer is there (nothing waiting, or a byte waiting, which is not consumed);
  // 0 with kSocketNotConnected when the peer has closed or the socket is not connected.
  uint32_t Probe();

  // The peer's dotted address, copied NUL-terminated into `buffer` (truncated to size - 1).
  uint32_t PeerAddressText(char* buffer, uint32_t size);
  // The same as a String; empty (last error kSocketNotConnected) when not connected.
  String PeerAddressText();
  uint16_t PeerPort() const;
  // The local address the socket is bound to (dotted text) and its port; "" and 0 when unbound.
  String LocalAddressText() const;
  uint16_t LocalPort() const;

  // Shuts the connection down in both directions without closing the handle: every thread
  // blocked on this socket returns at once and the peer sees the close. Safe from any thread.
  uint32_t Shutdown();
  // The descriptor, or -1 when closed.
  int Handle() const { return open_.load() ? handle_ : -1; }

 private:
  uint32_t Fail(uint32_t code);
  uint32_t FailErrno();
  // poll for `events`; timeout in ms, -1 without limit. >0 ready, 0 timed out, <0 error
  // (last error set).
  int WaitReady(short events, int timeout_ms);
  uint32_t ReceiveWithin(void* buffer, uint32_t length, int timeout_ms);
  // Makes `handle_` refer to `fresh` (or a dead socket when fresh < 0), keeping the number.
  void ReplaceHandle(int fresh);

  // The descriptor number: fixed from the first Create (or the accepted handle) until the
  // destructor; Close points it at a dead socket rather than freeing it.
  int handle_ = -1;
  std::atomic<bool> open_{false};
  // The peer of an accepted or connected socket; written only by the owning thread.
  sockaddr_in address_{};
  std::atomic<uint32_t> connected_{0};
  std::atomic<uint32_t> last_error_{0};
  std::mutex byte_lock_;  // serialises ReadByte and Probe
};

}  // namespace corvane
