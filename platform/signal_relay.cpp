/*
 * Relays signals to an ordinary thread through a pipe. Install starts the relay thread, points
 * each signal's slot in the process-wide relay_fds table at the pipe, then installs OnSignal,
 * which only writes the signal number as one byte. Run reads the bytes and calls the callback.
 * Uninstall restores the saved handlers and stops Run with byte 0.
 */
#include "platform/signal_relay.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace corvane::platform {
namespace {

// Per signal, the pipe the handler writes to (-1 when not relayed). Read in the handler.
volatile sig_atomic_t relay_fds[NSIG] = {};
// Runs at static initialisation so every slot reads -1 before any handler can look at it;
// zero-filling alone would make descriptor 0 look relayed.
bool relay_fds_ready = [] {
  for (int i = 0; i < NSIG; ++i) relay_fds[i] = -1;
  return true;
}();

void OnSignal(int signal_number) {
  int saved = errno;
  int fd = relay_fds[signal_number];
  if (fd >= 0) {
    unsigned char byte = static_cast<unsigned char>(signal_number);
    ssize_t ignored = write(fd, &byte, 1);  // a full pipe drops the signal: repeats are harmless
    (void)ignored;
  }
  errno = saved;
}

}  // namespace

bool SignalRelay::Install(const std::vector<int>& signals, std::function<void(int)> callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  (void)relay_fds_ready;
  if (thread_.joinable()) return false;
  for (int s : signals)
    if (s <= 0 || s >= NSIG || s > 255) return false;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  // Non-blocking, so a handler never stalls on a full pipe.
  fcntl(fds[1], F_SETFL, O_NONBLOCK);
  read_fd_ = fds[0];
  write_fd_ = fds[1];
  callback_ = std::move(callback);
  thread_ = std::thread([this] { Run(); });

  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int s : signals) {
    struct sigaction old {};
    // Set before sigaction, so a signal arriving just after installation already finds the pipe.
    relay_fds[s] = write_fd_;
    if (sigaction(s, &action, &old) != 0) {
      relay_fds[s] = -1;
      continue;
    }
    signals_.push_back(s);
    previous_.push_back(old);
  }
  return true;
}

void SignalRelay::Uninstall() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!thread_.joinable()) return;
  for (size_t i = 0; i < signals_.size(); ++i) {
    sigaction(signals_[i], &previous_[i], nullptr);
    relay_fds[signals_[i]] = -1;
  }
  signals_.clear();
  previous_.clear();
  // Byte 0 ends the relay thread once it has passed on what came before.
  unsigned char quit = 0;
  while (write(write_fd_, &quit, 1) < 0 && (errno == EINTR || errno == EAGAIN)) usleep(1000);
  thread_.join();
  close(read_fd_);
  close(write_fd_);
  read_fd_ = write_fd_ = -1;
  callback_ = nullptr;
}

void SignalRelay::Run() {
  for (;;) {
    unsigned char byte = 0;
    ssize_t n = read(read_fd_, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    // End of file, a read error or the quit byte 0 ends the thread.
    if (n <= 0 || byte == 0) return;
    callback_(byte);
  }
}

}  // namespace corvane::platform
