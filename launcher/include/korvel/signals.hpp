// The launcher's signal policy: stop signals held back from start to end and
// passed on to the payload, and the system()-like state while it waits.
#pragma once

#include <signal.h>

namespace korvel {

// SIGTERM and SIGHUP ask the launcher to stop. It holds them back (blocks
// them) from its start to its end, so that it takes them where it can still
// remove the payload file: before the run, or while it waits for the payload,
// to which it passes them on. One that the launcher was started with ignored
// (as by nohup) stays ignored.
class StopSignals {
 public:
  // Blocks the watched signals for the rest of the process.
  StopSignals();

  // The watched signals that are held back.
  const sigset_t& watched() const { return watched_; }
  // The signal mask the launcher was started with, the payload's own.
  const sigset_t& startMask() const { return startMask_; }
  // Takes one signal that arrived before the run (a stop signal, SIGINT or
  // SIGQUIT) and returns it, or 0 when none is pending.
  int takePending() const;

 private:
  sigset_t watched_{};
  sigset_t beforeRun_{};
  sigset_t startMask_{};
};

// For the time the launcher waits: ignores SIGINT and SIGQUIT and blocks
// SIGCHLD, as system() does, and sets SIGCHLD to its default so that the
// payload is not reaped before it is waited for; restores all three
// afterwards.
class WaitSignals {
 public:
  explicit WaitSignals(const StopSignals& stopSignals);
  WaitSignals(const WaitSignals&) = delete;
  WaitSignals& operator=(const WaitSignals&) = delete;
  ~WaitSignals();

  // The signal state the launcher was started with, for the child: its
  // mask, and SIGINT and SIGQUIT to be set back to their defaults unless the
  // launcher itself was started with them ignored.
  const sigset_t& childMask() const { return childMask_; }
  sigset_t childDefaults() const;

  // The blocked signals that end a wait: SIGCHLD and the stop signals.
  const sigset_t& wake() const { return wake_; }

 private:
  sigset_t childMask_{};
  sigset_t wake_{};
  sigset_t savedMask_{};
  struct sigaction savedInterrupt_ {};
  struct sigaction savedQuit_ {};
  struct sigaction savedChild_ {};
};

}  // namespace korvel
