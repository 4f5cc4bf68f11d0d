#include "notification.hpp"

#include "spawn.hpp"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korvel {
namespace {

// gdbus gives up on the call itself after kCallTimeoutSeconds; the launcher
// stops waiting for gdbus after kWaitBound, which also covers a bus that
// accepts the connection and then never answers.
constexpr char kCallTimeoutSeconds[] = "3";
constexpr struct timespec kWaitBound {5, 0};
constexpr struct timespec kPollInterval {0, 5'000'000};

// The rules of every notification of Korvel's, the same as those of the
// payload header's say and of the library's reportNotification
// (package/archive/Korvel/extra-funcs.d/34-report.bash): urgency 2 (critical)
// is a failure and stays until the user dismisses it (expiry 0); progress
// and success are transient and go after the desktop's own time (-1). The
// launcher itself only ever tells of a failure. The scripts close the
// notification before theirs and send theirs as a new one, never as a
// replacement (KDE Plasma shows no popup for the replacement of one it has
// ended); the launcher's come before any other, so each is simply new.
constexpr unsigned kCritical = 2;
constexpr char kFailureExpiry[] = "int32 0";
constexpr char kTransientExpiry[] = "int32 -1";

// The hints: the urgency, the menu entry, for services that group or style
// by it, and transient for all but a failure.
std::string hintsFor(unsigned urgency) {
  std::string hints = "{'urgency': <byte " + std::to_string(urgency) + ">, 'desktop-entry': <'Korvel'>";
  if (urgency != kCritical) {
    hints += ", 'transient': <true>";
  }
  return hints + "}";
}

const char* expiryFor(unsigned urgency) {
  return urgency == kCritical ? kFailureExpiry : kTransientExpiry;
}

// A session bus is there to ask: named in the environment, or the socket
// that systemd puts in the runtime directory.
bool sessionBusKnown() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') {
    return true;
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string socket = std::string(runtime != nullptr ? runtime : "") + "/bus";
  struct stat info {};
  return ::stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

bool before(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

struct timespec deadlineAfter(const struct timespec& bound) {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  now.tv_sec += bound.tv_sec;
  now.tv_nsec += bound.tv_nsec;
  if (now.tv_nsec >= 1'000'000'000) {
    now.tv_sec += 1;
    now.tv_nsec -= 1'000'000'000;
  }
  return now;
}

// Waits for `pid` until `deadline`, then kills it; reaps it either way. A
// launcher started with SIGCHLD ignored has its children reaped by the
// kernel, which waitpid reports as ECHILD.
void reapWithin(pid_t pid, const struct timespec& deadline) {
  for (;;) {
    const pid_t ended = ::waitpid(pid, nullptr, WNOHANG);
    if (ended == pid || (ended < 0 && errno != EINTR)) {
      return;
    }
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    if (!before(now, deadline)) {
      break;
    }
    ::nanosleep(&kPollInterval, nullptr);
  }
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Starts `argv` found on PATH, with every standard stream on /dev/null;
// 0 when it could not be started.
pid_t startQuietly(const std::vector<std::string>& argv, const sigset_t& childMask) {
  SpawnSetup setup;
  setup.searchPath = true;
  setup.quiet = true;
  pid_t pid = 0;
  return spawnProcess(argv, childMask, setup, pid) == 0 ? pid : 0;
}

// The length of the well-formed UTF-8 sequence at the start of `rest`
// (RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF); 0
// when it is not one.
std::size_t utf8SequenceLength(std::string_view rest) {
  const auto byte = [&rest](std::size_t i) { return static_cast<unsigned char>(rest[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead < 0x80) {
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    low = lead == 0xE0 ? 0xA0 : 0x80;
    high = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return 0;
  }
  if (rest.size() < length || byte(1) < low || byte(1) > high) {
    return 0;
  }
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) {
      return 0;
    }
  }
  return length;
}

// `text` as a notification shows it. A string on D-Bus must be UTF-8, or
// gdbus refuses the whole call, and a control character would break the
// line, show as a box or be taken for something else by the service; so
// every byte that does not begin a well-formed UTF-8 sequence (a path in a
// home named in another encoding) and every control character (U+0000 to
// U+001F, tab and newline among them, U+007F and U+0080 to U+009F) stands as
// one U+FFFD. The rest stays as it is.
std::string shownText(const std::string& text) {
  constexpr char kReplacement[] = "\xEF\xBF\xBD";
  std::string shown;
  const std::string_view all(text);
  for (std::size_t at = 0; at < all.size();) {
    const auto byte = static_cast<unsigned char>(all[at]);
    const std::size_t length = utf8SequenceLength(all.substr(at));
    if (length == 0) {
      shown += kReplacement;
      at += 1;
      continue;
    }
    const bool c0 = length == 1 && (byte < 0x20 || byte == 0x7F);
    const bool c1 = length == 2 && byte == 0xC2 && static_cast<unsigned char>(all[at + 1]) < 0xA0;
    if (c0 || c1) {
      shown += kReplacement;
    } else {
      shown.append(all.substr(at, length));
    }
    at += length;
  }
  return shown;
}

// `shown` (see shownText) as a GVariant text-format string literal, which
// gdbus parses: double-quoted, with quotes and backslashes escaped.
std::string gvariantString(const std::string& shown) {
  std::string quoted = "\"";
  for (const char c : shown) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
    }
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

// The path of the application icon as install registers it (the largest
// size), where it is there: before a first install, and after a failed one,
// there is none. A path that would not show as it is (not UTF-8, or with a
// control character) would name another file or none, so then "".
std::string installedIcon() {
  const char* data = std::getenv("XDG_DATA_HOME");
  std::string path;
  if (data != nullptr && *data != '\0') {
    path = data;
  } else {
    const char* home = std::getenv("HOME");
    path = std::string(home != nullptr ? home : "") + "/.local/share";
  }
  path += "/icons/hicolor/128x128/apps/Brenmoor.png";
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || shownText(path) != path) {
    return "";
  }
  return path;
}

// Sends `text` with `urgency` as a new notification through gdbus, bounded.
void notify(const std::string& text, unsigned urgency, const sigset_t& childMask) {
  if (::isatty(STDERR_FILENO) || !sessionBusKnown()) {
    return;
  }
  const pid_t pid = startQuietly({"gdbus", "call", "--session", "--timeout", kCallTimeoutSeconds,
                                  "--dest", "org.freedesktop.Notifications",
                                  "--object-path", "/org/freedesktop/Notifications",
                                  "--method", "org.freedesktop.Notifications.Notify",
                                  "\"Korvel\"", "uint32 0", gvariantString(installedIcon()),
                                  gvariantString(shownText(text)), "\"\"", "@as []",
                                  hintsFor(urgency), expiryFor(urgency)},
                                 childMask);
  if (pid > 0) {
    reapWithin(pid, deadlineAfter(kWaitBound));
  }
}

}  // namespace

void notifyFailure(const std::string& text, const sigset_t& childMask) {
  notify(text, kCritical, childMask);
}

}  // namespace korvel
