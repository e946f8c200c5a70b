#include "server/core/daemon.h"

namespace corvane {
namespace {

constexpr Word kStartCode = 0;
constexpr Word kStopCode = 1;

void Answer(uint32_t sender, Word result) {
  Message reply(result, 0);
  MsgReply(sender, &reply);
}

}  // namespace

Word Daemon::Handle(uint32_t /*sender*/, uint32_t /*count*/, const Word* /*words*/) { return 0; }

uint32_t Daemon::Start() {
  if (started_) return 0;
  return StartThread(&Daemon::DaemonFunc);
}

uint32_t Daemon::Stop() {
  if (!started_) return 1;
  return static_cast<uint32_t>(StopThread());
}

Word Daemon::Send(uint32_t count, const Word* words) {
  if (stopping_.load() || count == 0) return 0;
  // The words stay in the caller's frame; the caller owns them and is blocked until the reply.
  Message request(count, reinterpret_cast<uintptr_t>(words));
  if (!MsgSend(thread_, &request)) return 0;
  return request.data1;
}

Word Daemon::SendFramework(Word code, bool* delivered) {
  const Word words[1] = {code};
  Message request(1, reinterpret_cast<uintptr_t>(words));
  *delivered = MsgSend(thread_, &request) != 0;
  return *delivered ? request.data1 : 0;
}

uint32_t Daemon::StartThread(ThreadFunction loop) {
  stopping_ = 0;
  const uint32_t id = ThreadCreate(loop, this);
  if (!id) return 0;
  thread_ = id;
  if (!ThreadResume(id)) {
    ThreadKill(id);
    return 0;
  }
  bool delivered = false;
  started_ = static_cast<uint32_t>(SendFramework(kStartCode, &delivered));
  if (!delivered)
    ThreadKill(id);  // the caller cannot send (not a library thread): no thread is left waiting
  else if (!started_)
    ThreadJoin(id, kWaitForever);  // a failed OnStart ends the thread right after its reply
  return started_;
}

Word Daemon::StopThread() {
  bool delivered = false;
  const Word result = SendFramework(kStopCode, &delivered);
  // The thread replies before it ends; wait for the end so that nothing of it outlives Stop.
  if (delivered) ThreadJoin(thread_, kWaitForever);
  started_ = 0;
  stopping_ = 0;
  return result;
}

uint32_t Daemon::DaemonFunc(void* argument) {
  auto* daemon = static_cast<Daemon*>(argument);
  Message buffer;  // the one receive buffer of the thread's life
  for (;;) {
    const uint32_t sender = MsgReceive(&buffer);
    if (!sender) {
      if (ThreadKillRequested() || !ThreadSelf()) return 0;
      continue;
    }
    const auto count = static_cast<uint32_t>(buffer.data1);
    // The words belong to the sender, which is blocked until the reply below.
    const auto* words = reinterpret_cast<const Word*>(buffer.data2);
    if (count == 0 || !words) {
      Answer(sender, 0);
      continue;
    }
    switch (words[0]) {
      case kStartCode: {
        daemon->stopping_ = 0;
        const uint32_t result = daemon->OnStart();
        Answer(sender, result);
        if (!result) return 0;
        break;
      }
      case kStopCode: {
        daemon->stopping_ = 1;
        const uint32_t result = daemon->OnStop();
        Answer(sender, result);
        return 1;  // the daemon object may be gone once the reply is out: touch nothing
      }
      default:
        Answer(sender, daemon->Handle(sender, count, words));
        break;
    }
  }
}

}  // namespace corvane
