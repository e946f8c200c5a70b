/*
 * Delivers one call notice on a thread of its own. Start copies the address, token, port and log
 * into a shared Task and passes the thread a heap reference to it. Forward connects, sends the
 * notice and logs. Finish joins the thread, stopping it first when asked or when the grace runs
 * out. The stop flag, the abort semaphore and the socket shutdown let Finish reach the thread
 * wherever it is blocked.
 */
#include "server/client/call_forwarder.h"

#include <chrono>
#include <new>
#include <thread>

#include "runtime/clock.h"
#include "runtime/thread_lib.h"
#include "runtime/time_base.h"
#include "server/client/connect_out.h"
#include "server/client/frame_header.h"
#include "server/client/outbound_exchange.h"
#include "server/client/request_codes.h"
#include "server/client/request_log.h"

namespace corvane {

CallForwarder::CallForwarder(ActivityLog* log, uint16_t port) : log_(log), port_(port) {}

CallForwarder::~CallForwarder() { Finish(true); }

uint32_t CallForwarder::Start(const String& address, uint32_t token) {
  // One task per forwarder: thread_ is cleared only by Finish, so Start is refused until then,
  // even after the thread has ended.
  if (thread_ != 0) return 0;
  auto task = std::make_shared<Task>();
  task->address = address;
  task->token = token;
  task->port = port_;
  task->log = log_;
  // The argument is a heap reference to the task's state; the new thread takes it over.
  auto* reference = new (std::nothrow) std::shared_ptr<Task>(task);
  if (reference == nullptr) return 0;
  const uint32_t thread = ThreadCreate(&CallForwarder::ForwardFunc, reference);
  if (thread == 0) {
    delete reference;
    return 0;
  }
  // Stored only once the thread exists, so a failed Start leaves the forwarder empty and a later
  // Finish returns 0.
  task_ = std::move(task);
  thread_ = thread;
  ThreadResume(thread);
  return 1;
}

uint32_t CallForwarder::Finish(bool stop) {
  if (thread_ == 0) return 0;
  uint32_t result = 0;
  // With `stop`, grace is 0 and the join is skipped, so the code goes straight to stopping the
  // thread.
  const uint32_t grace = stop ? 0 : TimeBase::RealMs(static_cast<uint64_t>(kAcknowledgementSeconds) * 1000);
  if (grace == 0 || !ThreadJoin(thread_, grace, &result)) {
    // The flag ends the retry loop, the release ends a connect in progress, and the shutdown fails
    // a blocked exchange; only then is the join unbounded.
    task_->stopped.store(true);
    task_->abort.Release();
    task_->socket.Shutdown();
    ThreadJoin(thread_, kWaitForever, &result);
  }
  thread_ = 0;
  task_.reset();
  return result;
}

uint32_t CallForwarder::ForwardFunc(void* argument) {
  std::shared_ptr<Task> task;
  {
    std::unique_ptr<std::shared_ptr<Task>> reference(static_cast<std::shared_ptr<Task>*>(argument));
    task = *reference;
  }
  return Forward(*task);
}

uint32_t CallForwarder::Forward(Task& task) {
  bool connected = false;
  for (uint32_t attempt = 1; attempt <= kForwardTries && !task.stopped.load(); ++attempt) {
    if (ConnectOut(task.address.Text(), task.port, &task.socket, &task.abort)) {
      connected = true;
      break;
    }
    // No pause or fresh socket after the last failed try.
    if (attempt == kForwardTries) break;
    // Each retry starts on a newly created socket, after a pause of kForwardRetryPauseMs converted
    // to real time.
    task.socket.Close();
    std::this_thread::sleep_for(std::chrono::milliseconds(TimeBase::RealMs(kForwardRetryPauseMs)));
    task.socket.Create();
  }
  uint32_t delivered = 0;
  if (connected && !task.stopped.load()) {
    uint8_t token[4];
    FrameHeader::PutWord(token, task.token);
    delivered = OutboundExchange(&task.socket, kRequestProxyCall, token, sizeof(token));
  }
  task.socket.Close();
  LogRequest(task.log, LogEvent::PROXYCALLFORWARDING, {task.address, Clock::Now()}, delivered == 1);
  return delivered;
}

}  // namespace corvane
