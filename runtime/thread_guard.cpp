#include "runtime/thread_guard.h"

#include <cxxabi.h>
#include <setjmp.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "platform/event_log.h"

namespace corvane {
namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr size_t kAltStackBytes = 64 * 1024;

// The innermost guard of this thread, or null outside every guard. Read by the fault handler.
thread_local sigjmp_buf* t_guard = nullptr;

// Dispositions found when the handlers were installed; written once, before any fault can reach
// the handler.
struct sigaction g_previous[NSIG];
std::once_flag g_install_once;

// The thread's own alternate signal stack, so that a stack overflow can still be reported.
// Installed by the first guard of a thread that has none; removed when the thread ends.
class AltStack {
 public:
  void Ensure() {
    if (memory_) return;
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
    size_t size = kAltStackBytes;
    long minimum = sysconf(_SC_SIGSTKSZ);
    if (minimum > 0 && static_cast<size_t>(minimum) * 4 > size) size = static_cast<size_t>(minimum) * 4;
    memory_ = std::malloc(size);
    if (!memory_) return;
    stack_t stack{};
    stack.ss_sp = memory_;
    stack.ss_size = size;
    if (sigaltstack(&stack, nullptr) != 0) {
      std::free(memory_);
      memory_ = nullptr;
    }
  }
  ~AltStack() {
    if (!memory_) return;
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == memory_) {
      stack_t off{};
      off.ss_flags = SS_DISABLE;
      sigaltstack(&off, nullptr);
    }
    std::free(memory_);
  }

 private:
  void* memory_ = nullptr;
};
thread_local AltStack t_alt_stack;

void FaultHandler(int signal_number, siginfo_t* info, void* context) {
  if (sigjmp_buf* guard = t_guard) siglongjmp(*guard, signal_number);
  // Not inside a guard: behave as if this handler had never been installed.
  const struct sigaction& previous = g_previous[signal_number];
  if ((previous.sa_flags & SA_SIGINFO) && previous.sa_sigaction) {
    previous.sa_sigaction(signal_number, info, context);
    return;
  }
  if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(signal_number);
    return;
  }
  signal(signal_number, SIG_DFL);
  // A real fault repeats when the instruction is retried; a signal sent by kill() does not.
  if (info && info->si_code <= 0) raise(signal_number);
}

void ReportFault() {
  platform::ReportEvent("ThreadLib", platform::EventType::Error, "Thread Access Violation Detected::");
}

}  // namespace

void InstallFaultHandlers() {
  std::call_once(g_install_once, [] {
    struct sigaction action {};
    action.sa_sigaction = &FaultHandler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int s : kFaultSignals) sigaction(s, &action, &g_previous[s]);
  });
}

bool RunGuarded(uint32_t (*fn)(void*), void* argument, uint32_t* result) {
  InstallFaultHandlers();
  t_alt_stack.Ensure();
  *result = 0;
  sigjmp_buf guard;
  sigjmp_buf* const outer = t_guard;
  if (sigsetjmp(guard, 1) != 0) {
    t_guard = outer;
    ReportFault();
    return false;
  }
  t_guard = &guard;
  try {
    uint32_t value = fn(argument);
    t_guard = outer;
    *result = value;
    return true;
  } catch (abi::__forced_unwind&) {
    t_guard = outer;
    throw;  // thread cancellation must unwind on
  } catch (...) {
    t_guard = outer;
    ReportFault();
    return false;
  }
}

}  // namespace corvane
