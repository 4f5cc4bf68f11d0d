// Runs the payload as a child process and waits for it.
#pragma once

#include "korvel/exit_status.hpp"
#include "korvel/signals.hpp"

#include <string>
#include <vector>

namespace korvel {

// How a run of the payload ended.
struct PayloadOutcome {
  // The launcher's exit status: the payload's exit status, also after the
  // launcher passed a stop signal on to it; 128 + N when signal N ended it;
  // or 127 when the payload could not be started.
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

}  // namespace korvel
