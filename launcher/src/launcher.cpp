#include "korvel/launcher.hpp"

#include "korvel/child_process.hpp"
#include "korvel/exit_status.hpp"
#include "korvel/invocation.hpp"
#include "korvel/payload_digest.hpp"
#include "korvel/payload_decoder.hpp"
#include "korvel/payload_extract.hpp"
#include "korvel/payload_find.hpp"
#include "korvel/payload_index.hpp"
#include "korvel/payload_lock.hpp"
#include "korvel/signals.hpp"
#include "korvel/space.hpp"

#include "notification.hpp"

#include <boost/filesystem/operations.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include <unistd.h>

#include <sys/stat.h>
#include <unistd.h>

namespace korvel {
namespace {

constexpr char kPayloadSection[] = ".payload";
constexpr char kCorrupted[] = "File corrupted...";
constexpr char kCannotExtract[] = "Can't extract data...";
constexpr char kFailurePrefix[] = "Korvel could not be installed: ";
constexpr char kDamagedDownload[] = "the download is damaged or incomplete";
constexpr char kTokenRefused[] =
    "Korvel: the invocation token in this file's name is left out: it holds a blank or a control character, "
    "or begins with \"-\"";
constexpr const char* kTemporaryVariables[] = {"TMPDIR", "TMP", "TEMP", "TEMPDIR"};
// The payload's name for the package file, whose own name is a temporary one.
constexpr char kPackageVariable[] = "KORVEL_PACKAGE";
// A section this small cannot hold a payload header.
constexpr std::uint64_t kMinimumPayloadSize = 9;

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
  return withError(std::string("the installer could not read its own file ") + kOwnExecutable, error);
}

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
    case ExtractError::kDamaged:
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

// The shortage, when the temporary directory's file system has less room
// than the payload file takes: told before a byte is written, instead of a
// file system that fills up part way. Nothing when the directory cannot be
// looked up or asked; the extraction then tells why.
std::optional<std::string> temporarySpaceShortage(std::uint64_t payloadSize) {
  boost::system::error_code lookup;
  const boost::filesystem::path directory = boost::filesystem::temp_directory_path(lookup);
  if (lookup) {
    return std::nullopt;
  }
  const std::optional<std::uint64_t> available = freeSpace(directory.string());
  if (!available || *available >= payloadSize) {
    return std::nullopt;
  }
  return spaceShortage(payloadSize, *available, directory.string());
}

// The one line that names a failure: on standard error, and on the desktop
// for a user without a terminal.
void reportFailure(const std::string& reason) {
  const std::string line = kFailurePrefix + reason;
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  notifyFailure(line);
}

// The launcher's own early failures: the legacy line first, which scripts
// may look for, then the reason.
int fail(int status, const char* legacy, const std::string& reason) {
  if (legacy != nullptr) {
    std::fprintf(stderr, "%s\n", legacy);
  }
  reportFailure(reason);
  return status;
}

// Offers the launcher's own file to the payload header as its decompressor
// where the package carries a block index; a value from outside never
// reaches the header.
void offerDecoder() {
  ::unsetenv(kDecoderVariable);
  if (payloadLocate(kOwnExecutable, kPayloadIndexSection)) {
    const std::string self = "/proc/" + std::to_string(::getpid()) + "/exe";
    ::setenv(kDecoderVariable, self.c_str(), 1);
  }
}

// The launcher's path for the scripts, which have it send their
// notifications (kNotificationSenderName): the file that runs, as the
// kernel names it, where that is still a file; a value from outside never
// reaches them.
void exportLauncherPath() {
  ::unsetenv("KORVEL_LAUNCHER");
  char path[4096];
  const ssize_t length = ::readlink(kOwnExecutable, path, sizeof path - 1);
  if (length <= 0) {
    return;
  }
  path[length] = '\0';
  struct stat info {};
  if (path[0] == '/' && ::stat(path, &info) == 0 && S_ISREG(info.st_mode)) {
    ::setenv("KORVEL_LAUNCHER", path, 1);
  }
}

}  // namespace

int launcherMain(int argc, const char* const* argv) {
  if (isDecoderInvocation(argc, argv)) {
    return decoderMain();
  }
  if (isNotificationSender(argc, argv)) {
    return notificationSenderMain(argc, argv);
  }
  const StopSignals stopSignals;
  std::string payload;
  // Let go as the function returns, after the payload file's removal: the
  // file is never there unlocked.
  PayloadLock payloadLock;
  try {
    const FindResult found = payloadLocate(kOwnExecutable, kPayloadSection);
    if (found.error == FindError::kUnreadable) {
      return fail(kStatusCorrupted, nullptr, ownFileUnreadable(found.systemError));
    }
    if (!found || found.size < kMinimumPayloadSize) {
      return fail(kStatusCorrupted, kCorrupted, kDamagedDownload);
    }
    // The digest is read first and checked as the payload is copied, so not
    // one byte of a damaged payload, its header's text included, ever runs.
    const DigestResult digest = payloadDigestRead(kOwnExecutable);
    if (digest.error == DigestError::kUnreadable) {
      return fail(kStatusCorrupted, nullptr, ownFileUnreadable(digest.systemError));
    }
    if (!digest) {
      return fail(kStatusCorrupted, kCorrupted, kDamagedDownload);
    }
    if (const std::optional<std::string> shortage = temporarySpaceShortage(found.size)) {
      return fail(kStatusNoSpace, nullptr, *shortage);
    }
    ExtractResult extracted =
        payloadExtract(kOwnExecutable, found.offset, found.size, payloadRandomName, digest.digest);
    if (extracted.error == ExtractError::kDamaged) {
      return fail(kStatusCorrupted, kCorrupted, kDamagedDownload);
    }
    if (!extracted) {
      return fail(kStatusExtractFailed, kCannotExtract, extractionReason(extracted));
    }
    payload = std::move(extracted.path);
    payloadLock = std::move(extracted.lock);
  } catch (...) {
    if (!payload.empty()) {
      removeQuietly(payload);
    }
    return fail(kStatusExtractFailed, kCannotExtract, "the installer ran out of memory");
  }

  // Asked to stop while the payload was written out: it never starts.
  if (const int stop = stopSignals.takePending(); stop != 0) {
    removeQuietly(payload);
    return kStatusSignalBase + stop;
  }

  // The payload files that earlier runs of this user left when they were
  // killed, or their machine went down, go now: nothing else ever would.
  payloadSweepStale(boost::filesystem::path(payload).parent_path().string(),
                    payloadLock.head(kPayloadHeadSize));

  // Said before the install's own lines, which follow without the token.
  if (refusedInvocationToken(argc, argv)) {
    std::fprintf(stderr, "%s\n", kTokenRefused);
    std::fflush(stderr);
  }

  // The payload names the package by the name the user started it under,
  // never by one inherited from whoever started the launcher.
  if (argc > 0 && argv[0] != nullptr && argv[0][0] != '\0') {
    ::setenv(kPackageVariable, argv[0], 1);
  } else {
    ::unsetenv(kPackageVariable);
  }

  exportLauncherPath();
  PayloadOutcome outcome;
  try {
    offerDecoder();
    outcome = payloadRun(payload, payloadArguments(argc, argv), stopSignals);
  } catch (...) {
    // Only memory can run out here, before the payload was started.
    outcome.startError = ENOMEM;
  }
  removeQuietly(payload);
  if (outcome.startError != 0) {
    reportFailure(withError("the installer could not be started", outcome.startError));
  }
  return outcome.status;
}

}  // namespace korvel
