// Composes the payload's arguments and runs the payload as a child process.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <signal.h>

// Exit status of the launcher when the section is missing or too small.
inline constexpr int kStatusCorrupted = 1;
// Exit status of the launcher when the payload could not be written out.
inline constexpr int kStatusExtractFailed = 2;
// Exit status when the payload could not be started at all.
inline constexpr int kStatusNotStarted = 127;
// Exit status 128 + N: the payload was ended by signal N, or the launcher was
// asked to stop by signal N.
inline constexpr int kStatusSignalBase = 128;

// The text between the last "_installer_" and the last ".lin" of an
// invocation name, without a copy number " (N)" or "(N)" that a browser adds
// to a second download of the same name; nothing when the markers are
// missing or leave no text.
std::optional<std::string> invocationToken(const std::string& invocationName);

// The arguments handed to the payload: the launcher's own when it got any,
// else "-st" and the invocation token when there is one, else none.
std::vector<std::string> payloadArguments(int argc, const char* const* argv);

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

// How a run of the payload ended.
struct PayloadOutcome {
  // The launcher's exit status: the payload's exit status; 128 + N when
  // signal N ended it, or when the launcher received the stop signal N and
  // passed it on; or 127 when the payload could not be started.
  int status = kStatusNotStarted;
  // Why the payload could not be started (an errno value); 0 when it was.
  int startError = 0;
};

// Runs `program` with `args` in the current directory and environment and
// waits for it, as system() does: SIGINT and SIGQUIT ignored, SIGCHLD
// blocked, and SIGCHLD at its default while it waits even when the launcher
// was started with it ignored, since an ignored SIGCHLD reaps the payload
// before it can be waited for. A stop signal is passed on to the payload.
// A program on a noexec file system is run by /bin/bash.
PayloadOutcome payloadRun(const std::string& program, const std::vector<std::string>& args,
                          const StopSignals& stopSignals);

// The launcher's whole life: locate, extract, run, remove. Returns the exit
// status; never throws.
int launcherMain(int argc, const char* const* argv);
