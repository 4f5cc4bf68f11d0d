#include "korvel/signals.hpp"

#include <cerrno>
#include <ctime>

namespace korvel {
namespace {

constexpr int kStopSignalNumbers[] = {SIGTERM, SIGHUP};
constexpr int kInterruptSignalNumbers[] = {SIGINT, SIGQUIT};

bool ignoredAtStart(int number) {
  struct sigaction current {};
  return ::sigaction(number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

StopSignals::StopSignals() {
  sigemptyset(&watched_);
  for (int number : kStopSignalNumbers) {
    if (!ignoredAtStart(number)) {
      sigaddset(&watched_, number);
    }
  }
  // A Ctrl-C while the payload file is written out would otherwise end the
  // launcher with the file half written; held back, it ends the launcher
  // right after the copy, as a stop signal does. From the run on, SIGINT and
  // SIGQUIT are ignored, as system() ignores them.
  sigset_t held = watched_;
  for (int number : kInterruptSignalNumbers) {
    if (!ignoredAtStart(number)) {
      sigaddset(&held, number);
    }
  }
  beforeRun_ = held;
  sigprocmask(SIG_BLOCK, &held, &startMask_);
}

int StopSignals::takePending() const {
  const struct timespec noWait {};
  for (;;) {
    const int taken = ::sigtimedwait(&beforeRun_, nullptr, &noWait);
    if (taken >= 0 || errno != EINTR) {
      return taken > 0 ? taken : 0;
    }
  }
}

WaitSignals::WaitSignals(const StopSignals& stopSignals) : childMask_(stopSignals.startMask()) {
  sigset_t childSignal;
  sigemptyset(&childSignal);
  sigaddset(&childSignal, SIGCHLD);
  sigprocmask(SIG_BLOCK, &childSignal, &savedMask_);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, &savedInterrupt_);
  sigaction(SIGQUIT, &ignore, &savedQuit_);
  struct sigaction defaultAction {};
  defaultAction.sa_handler = SIG_DFL;
  sigemptyset(&defaultAction.sa_mask);
  sigaction(SIGCHLD, &defaultAction, &savedChild_);

  wake_ = stopSignals.watched();
  sigaddset(&wake_, SIGCHLD);
}

WaitSignals::~WaitSignals() {
  sigaction(SIGCHLD, &savedChild_, nullptr);
  sigaction(SIGINT, &savedInterrupt_, nullptr);
  sigaction(SIGQUIT, &savedQuit_, nullptr);
  sigprocmask(SIG_SETMASK, &savedMask_, nullptr);
}

sigset_t WaitSignals::childDefaults() const {
  sigset_t defaults;
  sigemptyset(&defaults);
  if (savedInterrupt_.sa_handler != SIG_IGN) {
    sigaddset(&defaults, SIGINT);
  }
  if (savedQuit_.sa_handler != SIG_IGN) {
    sigaddset(&defaults, SIGQUIT);
  }
  return defaults;
}

}  // namespace korvel
