// Helpers for the client-service tests: the thread library for the program, real loopback
// connections (each client bound to its own 127.0.0.N) and a recording observer; bounded waits
// and library threads come from tests/support/library_threads.h.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/observable.h"
#include "runtime/socket.h"
#include "runtime/thread_lib.h"
#include "runtime/time_base.h"
#include "tests/support/library_threads.h"

namespace corvane::test {

class ClientEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ThreadLibInit(49999); }
  void TearDown() override {
    TimeBase::Reset();
    ThreadLibShutdown();
  }
};

// The client end of a loopback connection: a plain descriptor the test drives byte by byte.
class ClientEnd {
 public:
  explicit ClientEnd(int fd) : fd_(fd) {}
  ~ClientEnd() { Close(); }
  ClientEnd(const ClientEnd&) = delete;
  ClientEnd& operator=(const ClientEnd&) = delete;

  int Fd() const { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Closes with a reset instead of an orderly close.
  void Abort() {
    linger hard{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
    Close();
  }
  void HalfClose() { ::shutdown(fd_, SHUT_WR); }
  bool Write(const std::vector<uint8_t>& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // One byte within `real_ms`: the byte, -1 on time-out, -2 when the server closed (EOF or reset).
  int ReadByte(int real_ms) {
    pollfd entry{fd_, POLLIN, 0};
    if (::poll(&entry, 1, real_ms) != 1) return -1;
    uint8_t byte;
    ssize_t got = ::recv(fd_, &byte, 1, 0);
    if (got == 1) return byte;
    return -2;
  }
  // True once the server side has closed the connection (EOF or reset) within `real_ms`; bytes
  // still arriving before the close are skipped.
  bool SeesClose(int real_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(real_ms);
    while (std::chrono::steady_clock::now() < end) {
      int byte = ReadByte(50);
      if (byte == -2) return true;
    }
    return false;
  }

 private:
  int fd_;
};

// A listening socket on 127.0.0.1 that makes connected pairs: the server end as a heap Socket
// (as the listener would hand it over), the client end bound to 127.0.0.N.
class Loopback {
 public:
  Loopback() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(listen_fd_, 1024);
    socklen_t length = sizeof(address);
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~Loopback() { ::close(listen_fd_); }

  // A connected pair, the client from 127.0.0.`host` (2..254). Null server end on failure.
  std::pair<std::unique_ptr<Socket>, std::unique_ptr<ClientEnd>> Connect(int host = 2) {
    int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl(0x7F000000u | static_cast<uint32_t>(host));
    ::bind(client, reinterpret_cast<sockaddr*>(&source), sizeof(source));
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    target.sin_port = htons(port_);
    auto client_end = std::make_unique<ClientEnd>(client);
    if (::connect(client, reinterpret_cast<sockaddr*>(&target), sizeof(target)) != 0) return {nullptr, nullptr};
    sockaddr_in peer{};
    socklen_t length = sizeof(peer);
    int accepted = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (accepted < 0) return {nullptr, nullptr};
    return {std::make_unique<Socket>(accepted, &peer, length), std::move(client_end)};
  }

 private:
  int listen_fd_ = -1;
  uint16_t port_ = 0;
};

// Records every Observer::Update: the observable and the argument; `on_update` runs inside it.
class RecordingObserver : public Observer {
 public:
  struct Call {
    Observable* observable;
    uintptr_t argument;
  };
  std::function<void(Observable*, uintptr_t)> on_update;

  uint32_t Update(Observable* observable, uintptr_t argument) override {
    if (on_update) on_update(observable, argument);
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back({observable, argument});
    return 1;
  }
  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_.size();
  }

 private:
  std::mutex mutex_;
  std::vector<Call> calls_;  // guarded by mutex_
};

}  // namespace corvane::test
