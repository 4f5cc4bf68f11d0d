#include "korvel/child_process.hpp"

#include "spawn.hpp"

#include <cerrno>

#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korvel {
namespace {

constexpr char kFallbackShell[] = "/bin/bash";

// Starts `argv[0]` with the argument vector `argv` and the signal state the
// launcher was started with; returns 0 and the child's pid, or the error
// with which exec failed.
int spawn(const std::vector<std::string>& argv, const WaitSignals& signals, pid_t& pid) {
  const sigset_t defaults = signals.childDefaults();
  SpawnSetup setup;
  setup.defaults = &defaults;
  return spawnProcess(argv, signals.childMask(), setup, pid);
}

bool onNoexecFileSystem(const std::string& file) {
  struct statvfs info {};
  return ::statvfs(file.c_str(), &info) == 0 && (info.f_flag & ST_NOEXEC) != 0;
}

// `file` as a path that no program takes for an option: a relative one (a
// relative TMPDIR) gets "./" in front. The kernel hands a script's path to
// its interpreter as the interpreter's first argument, so "-x/abcd-..."
// would reach bash as options.
std::string runnablePath(const std::string& file) {
  return file.empty() || file.front() == '/' ? file : "./" + file;
}

int statusOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) {
    return WEXITSTATUS(waitStatus);
  }
  if (WIFSIGNALED(waitStatus)) {
    return kStatusSignalBase + WTERMSIG(waitStatus);
  }
  return kStatusNotStarted;
}

// Waits until the child `pid` has ended and stores its wait status. Every
// stop signal that arrives meanwhile is passed on to the child, whose own
// end then tells what became of the run: the payload header ends by the
// signal when it interrupted the install, and finishes as usual when the
// install was past the point of no return. Signals are taken synchronously
// from the blocked set, so nothing runs in a signal handler. False when the
// child cannot be waited for.
bool waitForChild(pid_t pid, const WaitSignals& signals, int& waitStatus) {
  for (;;) {
    // A SIGCHLD that came before the wait began is pending and wakes it.
    const int received = ::sigwaitinfo(&signals.wake(), nullptr);
    if (received < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    if (received != SIGCHLD) {
      ::kill(pid, received);
      continue;
    }
    // SIGCHLD also comes when the child stops or goes on; only its end counts.
    const pid_t ended = ::waitpid(pid, &waitStatus, WNOHANG);
    if (ended == pid) {
      return true;
    }
    if (ended < 0 && errno != EINTR) {
      return false;
    }
  }
}

}  // namespace

PayloadOutcome payloadRun(const std::string& program, const std::vector<std::string>& args,
                          const StopSignals& stopSignals) {
  std::vector<std::string> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(runnablePath(program));
  argv.insert(argv.end(), args.begin(), args.end());

  WaitSignals signals(stopSignals);
  pid_t pid = -1;
  int error = spawn(argv, signals, pid);
  if (error == EACCES && onNoexecFileSystem(argv.front())) {
    // A temporary directory mounted noexec is common hardening; the payload
    // is a bash script, so bash can run it from there all the same. "--"
    // keeps a path that starts with "-" from being taken as an option.
    argv.insert(argv.begin(), {kFallbackShell, "--"});
    error = spawn(argv, signals, pid);
  }
  PayloadOutcome outcome;
  if (error != 0) {
    outcome.startError = error;
    return outcome;
  }
  int waitStatus = 0;
  if (!waitForChild(pid, signals, waitStatus)) {
    return outcome;
  }
  outcome.status = statusOf(waitStatus);
  return outcome;
}

}  // namespace korvel
