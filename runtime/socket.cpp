/*
 * Wraps one IPv4 TCP descriptor whose number stays fixed from the first Create until the
 * destructor. Close and a re-Create shut the old socket down and dup3 another socket over the same
 * number instead of freeing it. open_ and connected_ are atomics, so a thread blocked in a
 * poll-then-call path can be stopped by another thread's Shutdown or Close. Every failure stores a
 * code through Fail and returns 0, null or -1. Blocking I/O first waits in WaitReady, then makes
 * one send or recv, retrying only on EINTR.
 */
#include "runtime/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "runtime/time_base.h"

namespace corvane {

namespace {

sockaddr_in EmptyAddress() {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  return address;
}

int OpenStreamSocket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

// Per-connection failures that accept(2) reports for a connection that is already gone; the
// listening socket itself is fine.
bool IsTransientAcceptError(int error) {
  switch (error) {
    case EINTR:
    case EAGAIN:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

// Resolves dotted text or a host name to its first IPv4 address.
bool Resolve(const char* host, in_addr* out) {
  if (host == nullptr) return false;
  if (inet_pton(AF_INET, host, out) == 1) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &result) != 0 || result == nullptr) return false;
  *out = reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr;
  freeaddrinfo(result);
  return true;
}

}  // namespace

Socket::Socket() { Create(); }

// Marks the socket connected unconditionally, and open only for a non-negative handle; a length
// longer than a sockaddr_in is cut to its size.
Socket::Socket(int handle, const void* peer_address, uint32_t length) : address_(EmptyAddress()) {
  if (peer_address != nullptr)
    std::memcpy(&address_, peer_address, std::min<size_t>(length, sizeof(address_)));
  handle_ = handle;
  open_.store(handle >= 0);
  connected_.store(1);
  last_error_.store(0);
}

// This is the only place the descriptor number itself is released.
Socket::~Socket() {
  connected_.store(0);
  open_.store(false);
  if (handle_ >= 0) ::close(handle_);
}

// Always returns 0, so failing paths can end with return Fail(code).
uint32_t Socket::Fail(uint32_t code) {
  last_error_.store(code);
  return 0;
}

uint32_t Socket::FailErrno() { return Fail(static_cast<uint32_t>(errno)); }

// Before the first Create there is no number to keep, so the fresh descriptor is adopted as it is.
// Otherwise dup3 makes handle_ refer to the replacement's socket, closing what handle_ referred
// to, and the now redundant replacement number is closed. With fresh < 0, a new unconnected socket
// serves as the dead placeholder.
void Socket::ReplaceHandle(int fresh) {
  if (handle_ < 0) {
    handle_ = fresh;
    return;
  }
  int replacement = fresh >= 0 ? fresh : OpenStreamSocket();
  if (replacement < 0) return;  // keep the shut-down socket; the destructor frees it
  // Retried on EINTR and EBUSY, until dup3 either succeeds or fails for another reason.
  while (::dup3(replacement, handle_, O_CLOEXEC) < 0 && (errno == EINTR || errno == EBUSY)) {
  }
  ::close(replacement);
}

uint32_t Socket::Create() {
  address_ = EmptyAddress();
  connected_.store(0);
  last_error_.store(0);
  int fresh = OpenStreamSocket();
  // When no new socket can be opened, an open old one is still shut down and replaced, so the
  // object is left not open.
  if (fresh < 0) {
    if (open_.exchange(false) && handle_ >= 0) {
      ::shutdown(handle_, SHUT_RDWR);
      ReplaceHandle(-1);
    }
    return FailErrno();
  }
  // Shutting the old socket down first wakes any thread still blocked on it and shows the peer a
  // close.
  if (open_.load() && handle_ >= 0) ::shutdown(handle_, SHUT_RDWR);
  ReplaceHandle(fresh);
  open_.store(true);
  int off = 0;
  // Option value 0 turns out-of-band inline delivery off; if this fails, Create returns 0, yet the
  // new socket stays open.
  if (::setsockopt(handle_, SOL_SOCKET, SO_OOBINLINE, &off, sizeof(off)) != 0) return FailErrno();
  return 1;
}

uint32_t Socket::Close() {
  connected_.store(0);
  // The exchange lets only one of several concurrent Close calls do the shutdown and replacement;
  // later calls return 1 at once.
  if (!open_.exchange(false)) return 1;
  ::shutdown(handle_, SHUT_RDWR);
  ReplaceHandle(-1);
  return 1;
}

uint32_t Socket::Shutdown() {
  if (!open_.load()) return Fail(EBADF);
  // ENOTCONN counts as success: a socket that never connected has nothing to shut down.
  if (::shutdown(handle_, SHUT_RDWR) != 0 && errno != ENOTCONN) return FailErrno();
  return 1;
}

uint32_t Socket::Bind(uint16_t port) {
  if (!open_.load()) return Fail(EBADF);
  if (connected_.load()) return Fail(EISCONN);
  int on = 1;
  ::setsockopt(handle_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in local = EmptyAddress();
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = htons(port);
  if (::bind(handle_, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) return FailErrno();
  return 1;
}

uint32_t Socket::BindAddress(const char* address, uint16_t port) {
  if (!open_.load()) return Fail(EBADF);
  if (connected_.load()) return Fail(EISCONN);
  sockaddr_in local = EmptyAddress();
  // Only dotted text is accepted here, with no name lookup as in Connect; a host name or null
  // gives EINVAL.
  if (address == nullptr || inet_pton(AF_INET, address, &local.sin_addr) != 1) return Fail(EINVAL);
  local.sin_port = htons(port);
  int on = 1;
  ::setsockopt(handle_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  // Leave the port to connect, which picks it per destination: many connections from one
  // address then do not run out of ports.
  if (port == 0) ::setsockopt(handle_, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof(on));
  if (::bind(handle_, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) return FailErrno();
  return 1;
}

uint32_t Socket::Listen(int backlog) {
  if (!open_.load()) return Fail(EBADF);
  if (::listen(handle_, backlog) != 0) return FailErrno();
  return 1;
}

Socket* Socket::Accept() {
  for (;;) {
    if (!open_.load()) {
      Fail(EBADF);
      return nullptr;
    }
    // After each wake-up the loop checks open_ again, so a Close from another thread ends the wait
    // with EBADF.
    if (WaitReady(POLLIN, -1) < 0) return nullptr;
    sockaddr_in peer{};
    socklen_t length = sizeof(peer);
    int accepted = ::accept4(handle_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (accepted < 0) {
      // Transient errors are retried only while the socket is still open.
      if (IsTransientAcceptError(errno) && open_.load()) continue;
      FailErrno();
      return nullptr;
    }
    // If the allocation fails, the accepted descriptor is closed, so the connection is dropped
    // rather than leaked.
    Socket* socket = new (std::nothrow) Socket(accepted, &peer, length);
    if (socket == nullptr) {
      ::close(accepted);
      Fail(kSocketOutOfMemory);
      return nullptr;
    }
    return socket;
  }
}

uint32_t Socket::SetNonBlocking(uint32_t flag) {
  if (!open_.load()) return Fail(EBADF);
  int flags = ::fcntl(handle_, F_GETFL);
  if (flags < 0) return FailErrno();
  // Only O_NONBLOCK changes; all other status flags are written back as read.
  flags = flag ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (::fcntl(handle_, F_SETFL, flags) != 0) return FailErrno();
  return 1;
}

uint32_t Socket::Connect(const char* host, uint16_t port) {
  if (!open_.load()) return Fail(EBADF);
  in_addr resolved{};
  // A failed lookup reports kSocketHostNotFound, not an errno value.
  if (!Resolve(host, &resolved)) return Fail(kSocketHostNotFound);
  // address_ is set before connecting, so PeerAddressText shows the target even while the connect
  // is pending.
  address_ = EmptyAddress();
  address_.sin_port = htons(port);
  address_.sin_addr = resolved;
  if (::connect(handle_, reinterpret_cast<const sockaddr*>(&address_), sizeof(address_)) == 0) {
    connected_.store(1);
    last_error_.store(0);
    return 1;
  }
  // connected_ stays 0 here; only a later IsConnected that sees completion sets it.
  if (errno == EINPROGRESS) return Fail(kSocketConnectPending);
  if (errno == EINTR) {
    // A blocking connect that was interrupted goes on in the background: wait for its end.
    if (WaitReady(POLLOUT, -1) < 0) return 0;
    return IsConnected();
  }
  return FailErrno();
}

uint32_t Socket::IsConnected() {
  if (!open_.load()) return 0;
  if (connected_.load()) return 1;
  // A zero timeout makes this a check that never blocks.
  pollfd entry{handle_, POLLOUT, 0};
  int ready = ::poll(&entry, 1, 0);
  if (ready < 0) return FailErrno();
  if (ready == 0) return 0;  // still pending
  // Writable also means "failed" on this system: the pending error tells which.
  int error = 0;
  socklen_t length = sizeof(error);
  if (::getsockopt(handle_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return FailErrno();
  if (error != 0) return Fail(static_cast<uint32_t>(error));
  // getpeername serves as a last confirmation that the connection exists before it is marked
  // connected.
  sockaddr_in peer{};
  socklen_t peer_length = sizeof(peer);
  if (::getpeername(handle_, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0) return FailErrno();
  connected_.store(1);
  last_error_.store(0);
  return 1;
}

uint32_t Socket::Reset() {
  // Close keeps the descriptor number, so Create reuses it; threads blocked on the old connection
  // are woken by its shutdown.
  if (!connected_.load()) return 1;
  Close();
  return Create();
}

// With timeout_ms -1, an interrupted poll just polls again; with 5000, an interruption returns 0,
// which ReceiveWithin reports as a plain time-out.
int Socket::WaitReady(short events, int timeout_ms) {
  pollfd entry{handle_, events, 0};
  for (;;) {
    int ready = ::poll(&entry, 1, timeout_ms);
    if (ready >= 0) return ready;
    if (errno != EINTR) {
      FailErrno();
      return -1;
    }
    // An interrupted unlimited wait simply waits again; a limited one gives up early (rare).
    if (timeout_ms >= 0) return 0;
  }
}

uint32_t Socket::Send(const void* buffer, uint32_t length) {
  // Both flags are checked: a Close leaves connected_ 0, and an accepted socket with a bad handle
  // is connected but not open.
  if (!connected_.load() || !open_.load()) return Fail(kSocketNotConnected);
  if (WaitReady(POLLOUT, -1) < 0) return 0;
  ssize_t sent;
  do {
    // MSG_NOSIGNAL makes a closed peer produce an EPIPE failure instead of a SIGPIPE.
    sent = ::send(handle_, buffer, length, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) return FailErrno();
  // One send may move fewer bytes than asked for; SendAll loops over this.
  return static_cast<uint32_t>(sent);
}

uint32_t Socket::ReceiveWithin(void* buffer, uint32_t length, int timeout_ms) {
  if (!connected_.load() || !open_.load()) return Fail(kSocketNotConnected);
  int ready = WaitReady(POLLIN, timeout_ms);
  if (ready < 0) return 0;
  if (ready == 0) {
    last_error_.store(0);  // a plain time-out
    return 0;
  }
  ssize_t received;
  do {
    received = ::recv(handle_, buffer, length, 0);
  } while (received < 0 && errno == EINTR);
  if (received < 0) return FailErrno();
  if (received == 0) last_error_.store(0);  // orderly close by the peer
  return static_cast<uint32_t>(received);
}

uint32_t Socket::Receive(void* buffer, uint32_t length) { return ReceiveWithin(buffer, length, -1); }

uint32_t Socket::ReceiveTimed(void* buffer, uint32_t length, uint32_t seconds) {
  // The product is formed in 64 bits, so large second counts do not wrap. The clamp keeps the int
  // cast non-negative, because a negative poll timeout would mean waiting without limit.
  uint32_t ms = TimeBase::RealMs(static_cast<uint64_t>(seconds) * 1000);
  return ReceiveWithin(buffer, length, static_cast<int>(std::min<uint32_t>(ms, 0x7FFFFFFF)));
}

uint32_t Socket::WaitClose() {
  if (!connected_.load()) return 1;
  if (!open_.load()) {
    connected_.store(0);
    return 1;
  }
  // Readiness from either incoming data or the peer's close ends the wait; no data is read.
  if (WaitReady(POLLIN, -1) < 0) return 0;
  connected_.store(0);
  return 1;
}

uint32_t Socket::SendByte(uint8_t byte) { return Send(&byte, 1) == 1 ? 1 : 0; }

uint32_t Socket::ReadByte(uint8_t* byte) {
  // Shared with Probe, so a peek and a one-byte read never interleave.
  std::lock_guard<std::mutex> hold(byte_lock_);
  if (!connected_.load() || !open_.load() || byte == nullptr) return Fail(kSocketNotConnected);
  pollfd entry{handle_, POLLIN, 0};
  int ready = ::poll(&entry, 1, 0);
  if (ready < 0) return Fail(kSocketNotConnected);
  if (ready == 0) return Fail(kSocketNoByte);
  ssize_t received = ::recv(handle_, byte, 1, MSG_DONTWAIT);
  // A return of 0 (the peer closed) or an error both count as not connected; MSG_DONTWAIT keeps
  // the call from blocking if the byte is gone.
  if (received != 1) return Fail(kSocketNotConnected);
  return 1;
}

uint32_t Socket::Probe() {
  std::lock_guard<std::mutex> hold(byte_lock_);
  if (!connected_.load() || !open_.load()) return Fail(kSocketNotConnected);
  pollfd entry{handle_, POLLIN, 0};
  int ready = ::poll(&entry, 1, 0);
  if (ready < 0) return Fail(kSocketNotConnected);
  // Nothing readable means nothing arrived and no close was seen, so the peer counts as present.
  if (ready == 0) return 1;
  char peeked;
  // Readable, but a peek of zero bytes or an error, means the peer has closed.
  ssize_t received = ::recv(handle_, &peeked, 1, MSG_PEEK | MSG_DONTWAIT);
  if (received == 1) return 1;
  return Fail(kSocketNotConnected);
}

uint32_t Socket::PeerAddressText(char* buffer, uint32_t size) {
  if (!connected_.load() || buffer == nullptr || size == 0) return Fail(kSocketNotConnected);
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address_.sin_addr, text, sizeof(text));
  size_t copied = std::min<size_t>(std::strlen(text), size - 1);
  std::memcpy(buffer, text, copied);
  buffer[copied] = '\0';
  return 1;
}

String Socket::PeerAddressText() {
  char text[INET_ADDRSTRLEN] = {};
  // A buffer of INET_ADDRSTRLEN always holds the whole text, so this overload never truncates.
  if (!PeerAddressText(text, sizeof(text))) return String();
  return String(text);
}

// Reads address_ without checking the state; after Create it gives 0, since the address was reset.
uint16_t Socket::PeerPort() const { return ntohs(address_.sin_port); }

String Socket::LocalAddressText() const {
  sockaddr_in local{};
  socklen_t length = sizeof(local);
  // An empty String when the socket is closed or getsockname fails.
  if (!open_.load() || ::getsockname(handle_, reinterpret_cast<sockaddr*>(&local), &length) != 0) return String();
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &local.sin_addr, text, sizeof(text));
  return String(text);
}

uint16_t Socket::LocalPort() const {
  sockaddr_in local{};
  socklen_t length = sizeof(local);
  if (!open_.load() || ::getsockname(handle_, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  return ntohs(local.sin_port);
}

}  // namespace corvane
