// Starting a child process: the payload.
#pragma once

#include <string>
#include <vector>

#include <signal.h>
#include <sys/types.h>

namespace korvel {

// How a child starts, besides its arguments and signal mask.
struct SpawnSetup {
  // Signals set back to their default action in the child; null: none.
  const sigset_t* defaults = nullptr;
};

// Starts argv[0] with the argument vector `argv` in the launcher's
// environment and with the signal mask `mask` (the launcher's own holds
// signals back that the child must get); returns 0 and the child's pid in
// `pid`, or the error with which it could not be started.
int spawnProcess(const std::vector<std::string>& argv, const sigset_t& mask, const SpawnSetup& setup, pid_t& pid);

}  // namespace korvel
