#include "korvel/payload_run.hpp"

#include "korvel/payload_extract.hpp"
#include "korvel/payload_find.hpp"

#include "notification.hpp"

#include <boost/filesystem/operations.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <signal.h>
#include <spawn.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr char kPayloadSection[] = ".payload";
constexpr char kOwnFile[] = "/proc/self/exe";
constexpr char kCorrupted[] = "File corrupted...";
constexpr char kCannotExtract[] = "Can't extract data...";
constexpr char kFailurePrefix[] = "Korvel could not be installed: ";
constexpr const char* kTemporaryVariables[] = {"TMPDIR", "TMP", "TEMP", "TEMPDIR"};
// A section this small cannot hold a payload header.
constexpr std::uint64_t kMinimumPayloadSize = 9;
constexpr char kTokenStart[] = "_installer_";
constexpr char kTokenEnd[] = ".lin";
constexpr char kFallbackShell[] = "/bin/bash";
constexpr int kStopSignalNumbers[] = {SIGTERM, SIGHUP};
constexpr int kInterruptSignalNumbers[] = {SIGINT, SIGQUIT};

bool ignoredAtStart(int number) {
  struct sigaction current {};
  return ::sigaction(number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// Browsers keep a second download of the same name apart by a copy number
// before the extension: "name (1).lin" (Chromium) or "name(1).lin" (Firefox).
// Returns `token` without one such trailing "(N)" and the blank before it.
std::string withoutCopyNumber(std::string token) {
  if (token.empty() || token.back() != ')') {
    return token;
  }
  const auto open = token.rfind('(');
  if (open == std::string::npos) {
    return token;
  }
  const auto close = token.size() - 1;
  const bool onlyDigits = close > open + 1 && token.find_first_not_of("0123456789", open + 1) == close;
  if (!onlyDigits) {
    return token;
  }
  auto cut = open;
  if (cut > 0 && token[cut - 1] == ' ') {
    --cut;
  }
  token.erase(cut);
  return token;
}

// For the time the launcher waits: ignores SIGINT and SIGQUIT and blocks
// SIGCHLD, as system() does, and sets SIGCHLD to its default so that the
// payload is not reaped before it is waited for; restores all three
// afterwards.
class WaitSignals {
 public:
  explicit WaitSignals(const StopSignals& stopSignals) : childMask_(stopSignals.startMask()) {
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
  WaitSignals(const WaitSignals&) = delete;
  WaitSignals& operator=(const WaitSignals&) = delete;
  ~WaitSignals() {
    sigaction(SIGCHLD, &savedChild_, nullptr);
    sigaction(SIGINT, &savedInterrupt_, nullptr);
    sigaction(SIGQUIT, &savedQuit_, nullptr);
    sigprocmask(SIG_SETMASK, &savedMask_, nullptr);
  }

  // Spawn attributes that give the child the signal state the launcher was
  // started with: its mask, and SIGINT and SIGQUIT back at their defaults
  // unless the launcher itself was started with them ignored.
  void describeChild(posix_spawnattr_t& attributes) const {
    sigset_t defaults;
    sigemptyset(&defaults);
    if (savedInterrupt_.sa_handler != SIG_IGN) {
      sigaddset(&defaults, SIGINT);
    }
    if (savedQuit_.sa_handler != SIG_IGN) {
      sigaddset(&defaults, SIGQUIT);
    }
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &childMask_);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }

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

// Starts `argv[0]` with the argument vector `argv`; returns 0 and the child's
// pid, or the error with which exec failed.
int spawn(const std::vector<std::string>& argv, const WaitSignals& signals, pid_t& pid) {
  std::vector<std::string> storage(argv);
  std::vector<char*> pointers;
  pointers.reserve(storage.size() + 1);
  for (auto& arg : storage) {
    pointers.push_back(arg.data());
  }
  pointers.push_back(nullptr);

  posix_spawnattr_t attributes;
  if (int error = posix_spawnattr_init(&attributes); error != 0) {
    return error;
  }
  signals.describeChild(attributes);
  int error = posix_spawn(&pid, pointers[0], nullptr, &attributes, pointers.data(), environ);
  posix_spawnattr_destroy(&attributes);
  return error;
}

bool onNoexecFileSystem(const std::string& file) {
  struct statvfs info {};
  return ::statvfs(file.c_str(), &info) == 0 && (info.f_flag & ST_NOEXEC) != 0;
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
// stop signal that arrives meanwhile is passed on to the child; the first is
// stored in `stopSignal`. Signals are taken synchronously from the blocked
// set, so nothing runs in a signal handler. False when the child cannot be
// waited for.
bool waitForChild(pid_t pid, const WaitSignals& signals, int& waitStatus, int& stopSignal) {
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
      if (stopSignal == 0) {
        stopSignal = received;
      }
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

// Removes the payload file; a failure here is clean-up only and changes
// nothing about the outcome already decided.
void removeQuietly(const std::string& file) noexcept {
  try {
    boost::system::error_code ignored;
    boost::filesystem::remove(file, ignored);
  } catch (...) {
  }
}

std::string withError(const std::string& text, int error) {
  return text + " (" + std::strerror(error) + ")";
}

std::string ownFileUnreadable(int error) {
  return withError(std::string("the installer could not read its own file ") + kOwnFile, error);
}

constexpr char kDamagedDownload[] = "the download is damaged or incomplete";

// The variable the temporary directory was taken from; an empty value still
// counts, as for the lookup.
const char* temporaryVariable() {
  for (const char* name : kTemporaryVariables) {
    if (std::getenv(name) != nullptr) {
      return name;
    }
  }
  return "TMPDIR";
}

// Why the payload could not be written out, in the user's words.
std::string extractionReason(const ExtractResult& result) {
  switch (result.error) {
    case ExtractError::kUnreadable:
      return ownFileUnreadable(result.systemError);
    case ExtractError::kTruncated:
      return kDamagedDownload;
    case ExtractError::kTempDirFull:
      return "no space left in " + result.directory;
    case ExtractError::kTempDirUnusable:
      if (result.directory.empty()) {
        return std::string("no temporary directory: ") + temporaryVariable() + " is empty";
      }
      return withError("the temporary directory " + result.directory + " cannot be used", result.systemError);
    case ExtractError::kNone:
      break;
  }
  return "the installer failed";
}

// The one line that names a failure: on standard error, and on the desktop
// for a user without a terminal.
void reportFailure(const std::string& reason, const StopSignals& stopSignals) {
  const std::string line = kFailurePrefix + reason;
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  notifyFailure(line, stopSignals.startMask());
}

// The launcher's own early failures: the legacy line first, which scripts
// may look for, then the reason.
int fail(int status, const char* legacy, const std::string& reason, const StopSignals& stopSignals) {
  if (legacy != nullptr) {
    std::fprintf(stderr, "%s\n", legacy);
  }
  reportFailure(reason, stopSignals);
  return status;
}

}  // namespace

std::optional<std::string> invocationToken(const std::string& invocationName) {
  const auto marker = invocationName.rfind(kTokenStart);
  const auto end = invocationName.rfind(kTokenEnd);
  if (marker == std::string::npos || end == std::string::npos) {
    return std::nullopt;
  }
  const auto start = marker + (sizeof kTokenStart - 1);
  if (start >= end) {
    return std::nullopt;
  }
  std::string token = withoutCopyNumber(invocationName.substr(start, end - start));
  if (token.empty()) {
    return std::nullopt;
  }
  return token;
}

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

std::vector<std::string> payloadArguments(int argc, const char* const* argv) {
  if (argc >= 2) {
    return std::vector<std::string>(argv + 1, argv + argc);
  }
  if (argc == 1 && argv[0] != nullptr) {
    if (auto token = invocationToken(argv[0])) {
      return {"-st", *token};
    }
  }
  return {};
}

PayloadOutcome payloadRun(const std::string& program, const std::vector<std::string>& args,
                          const StopSignals& stopSignals) {
  std::vector<std::string> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());

  WaitSignals signals(stopSignals);
  pid_t pid = -1;
  int error = spawn(argv, signals, pid);
  if (error == EACCES && onNoexecFileSystem(program)) {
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
  int stopSignal = 0;
  if (!waitForChild(pid, signals, waitStatus, stopSignal)) {
    return outcome;
  }
  outcome.status = stopSignal != 0 ? kStatusSignalBase + stopSignal : statusOf(waitStatus);
  return outcome;
}

int launcherMain(int argc, const char* const* argv) {
  const StopSignals stopSignals;
  std::string payload;
  try {
    const FindResult found = payloadLocate(kOwnFile, kPayloadSection);
    if (found.error == FindError::kUnreadable) {
      return fail(kStatusCorrupted, nullptr, ownFileUnreadable(found.systemError), stopSignals);
    }
    if (!found || found.size < kMinimumPayloadSize) {
      return fail(kStatusCorrupted, kCorrupted, kDamagedDownload, stopSignals);
    }
    ExtractResult extracted = payloadWriteOut(kOwnFile, found.offset, found.size, payloadRandomName);
    if (!extracted) {
      return fail(kStatusExtractFailed, kCannotExtract, extractionReason(extracted), stopSignals);
    }
    payload = std::move(extracted.path);
  } catch (...) {
    if (!payload.empty()) {
      removeQuietly(payload);
    }
    return fail(kStatusExtractFailed, kCannotExtract, "the installer ran out of memory", stopSignals);
  }

  // Asked to stop while the payload was written out: it never starts.
  if (const int stop = stopSignals.takePending(); stop != 0) {
    removeQuietly(payload);
    return kStatusSignalBase + stop;
  }

  PayloadOutcome outcome;
  try {
    outcome = payloadRun(payload, payloadArguments(argc, argv), stopSignals);
  } catch (...) {
    // Only memory can run out here, before the payload was started.
    outcome.startError = ENOMEM;
  }
  removeQuietly(payload);
  if (outcome.startError != 0) {
    reportFailure(withError("the installer could not be started", outcome.startError), stopSignals);
  }
  return outcome.status;
}
