#include "rank/interruption.h"

#include <signal.h>
#include <unistd.h>

#include <csignal>

#include "common/check.h"

namespace Hueloom {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

volatile std::sig_atomic_t received = 0;
struct sigaction previous[3];
bool active = false;

void onSignal(int signal, siginfo_t* info, void*) {
  if (received == 0) {
    received = signal;
    return;
  }
  // Only Ctrl-C again is a second request: the terminal's signals come
  // from the kernel, a process's kill(2) from that process (SI_USER,
  // SI_TKILL, SI_QUEUE), whatever it means by it.
  if (signal != SIGINT || info == nullptr || info->si_code != SI_KERNEL) return;
  // The default action, now. Both calls are async-signal-safe.
  struct sigaction standard = {};
  standard.sa_handler = SIG_DFL;
  sigaction(signal, &standard, nullptr);
  raise(signal);
}

}  // namespace

InterruptionScope::InterruptionScope() {
  HUELOOM_CHECK(!active);
  active = true;
  struct sigaction action = {};
  action.sa_sigaction = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_SIGINFO;
  received = 0;
  for (int k = 0; k < 3; ++k) {
    sigaction(kSignals[k], nullptr, &previous[k]);
    // A signal the process was started to ignore (nohup, a background job
    // of a script) stays ignored.
    if (previous[k].sa_handler != SIG_IGN) sigaction(kSignals[k], &action, nullptr);
  }
}

InterruptionScope::~InterruptionScope() {
  for (int k = 0; k < 3; ++k) sigaction(kSignals[k], &previous[k], nullptr);
  active = false;
}

int interruption() { return received; }

void endBySignal(int signal) {
  struct sigaction standard = {};
  standard.sa_handler = SIG_DFL;
  sigaction(signal, &standard, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal);
  // A signal whose default is to be ignored does not end the process.
  _exit(interruptedStatus(signal));
}

}  // namespace Hueloom
