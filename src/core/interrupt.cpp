#include "core/interrupt.h"

#include <pthread.h>
#include <signal.h>

#include <mutex>
#include <utility>

#include "core/process_end.h"
#include "core/thread.h"

namespace zx {
namespace {

struct State {
  std::mutex mutex;
  std::function<void()> cleanup;
  bool waiter_started = false;
};

State& state() {
  static State* instance = new State();  // never destroyed: the waiter may outlive main
  return *instance;
}

sigset_t interrupt_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number : ending_signals()) sigaddset(&set, signal_number);
  return set;
}

void wait_for_interrupts() {
  const sigset_t set = interrupt_signals();
  for (;;) {
    int signal_number = 0;
    if (sigwait(&set, &signal_number) != 0) continue;
    std::function<void()> cleanup;
    {
      std::lock_guard lock(state().mutex);
      cleanup = std::exchange(state().cleanup, nullptr);
    }
    if (cleanup) cleanup();
    end_process(128 + signal_number);
  }
}

}  // namespace

const std::vector<int>& ending_signals() {
  static const std::vector<int>* const signals = [] {
    auto* list = new std::vector<int>{SIGHUP,  SIGINT,    SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGTERM,
                                      SIGXCPU, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR};
#ifdef SIGSTKFLT
    list->push_back(SIGSTKFLT);
#endif
    // The C library keeps the first few real-time signals for itself; SIGRTMIN is the first of
    // the rest.
    for (int rt = SIGRTMIN; rt <= SIGRTMAX; ++rt) list->push_back(rt);
    return list;
  }();
  return *signals;
}

InterruptCleanup::InterruptCleanup(std::function<void()> cleanup) {
  for (const int signal_number : kIgnoredSignals) ::signal(signal_number, SIG_IGN);
  const sigset_t set = interrupt_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::lock_guard lock(state().mutex);
  state().cleanup = std::move(cleanup);
  if (!state().waiter_started) {
    // The waiter inherits the blocked signals, which sigwait needs.
    state().waiter_started = spawn_named("interrupt", wait_for_interrupts).has_value();
  }
}

InterruptCleanup::~InterruptCleanup() {
  // The signals stay blocked and go to the waiter, which now only ends the process.
  std::lock_guard lock(state().mutex);
  state().cleanup = nullptr;
}

}  // namespace zx
