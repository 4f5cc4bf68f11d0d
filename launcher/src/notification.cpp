#include "notification.hpp"

#include "session_bus.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korvel {
namespace {

// Sending, and closing the notification before, may take kCallBound in all;
// a bus or service that does not answer by then shows nothing.
constexpr struct timespec kCallBound {5, 0};
// How long a sender stays on the bus for its notification at most: GNOME
// Shell (46 and later) takes a notification of a known application away as
// soon as its sender leaves the bus, so the sender stays until the
// notification is closed (a progress one by the outcome, a success after its
// banner, a failure when the user dismisses it), and gives up after this.
constexpr struct timespec kHoldBound {600, 0};
// The least time between two updates of a progress notification: a few a
// second at most, whatever its writers send.
constexpr long kUpdateSpacingMs = 250;
// The longest time between two: an update starts the server's time for it
// anew, and Cinnamon takes the banner of one without expiry away after 4 s
// unless it is updated; the steps after the copy tell no share for longer.
constexpr long kHeartbeatMs = 2000;
// How often the holder of a notification of urgency 1 shows it anew on
// GNOME Shell (closed, then sent again as a new one) while it is up. The
// shell shows one banner at a time and queues the rest; where it draws
// without animations (software rendering, remote sessions: GNOME Shell 44
// and later turn them off there), the banner before it goes without the
// shell looking at its queue again, so a notification that came while
// another banner was up (an earlier outcome, another application's) would
// never show its banner, and stay in the message list, until some other
// notification came. Longer than the shell's 4 s for a banner once the user
// is active, so that a banner that shows goes, and with it the notification
// (transient), before it would be shown anew. Where the shell's idle monitor
// answers, the holder waits instead for the user to be active (the shell
// keeps a banner up while the user is idle, and a user who watches would
// see it slide out and in again): it shows the notification anew once it is
// still up kBannerGoneMs after the first activity since it was sent.
constexpr long kBannerAgainMs = 6000;
constexpr long kBannerGoneMs = 5000;
constexpr long kIdlePollMs = 1000;
constexpr struct timespec kIdleCallBound {1, 0};
constexpr char kIdleMonitor[] = "org.gnome.Mutter.IdleMonitor";
constexpr char kIdleMonitorPath[] = "/org/gnome/Mutter/IdleMonitor/Core";
// When the sender of an earlier notification of Korvel's leaves the bus,
// GNOME Shell removes the notifications of Korvel's that it holds; a new one
// waits this long at most for an earlier sender to be gone first.
constexpr struct timespec kHandOverBound {2, 0};

// Where a holder started from the image (holdFromImage) finds its
// connection to the bus and the bytes already read from it.
constexpr int kHolderBus = 3;
constexpr int kHolderPending = 4;
// A progress notification's holder reads the share done from here.
constexpr int kHolderProgress = 5;
// The word after a progress holder's id (`korvel-notification-holder ID
// progress TEXT`) and a progress sender's text; the holder of one whose
// server gets no "value" hint is told so by the second.
constexpr char kProgressWord[] = "progress";
constexpr char kProgressPlainWord[] = "progress-plain";

// The word after a holder's id for a notification whose banner it asks for
// again (`korvel-notification-holder ID banner TEXT`).
constexpr char kBannerWord[] = "banner";

// The word after a sender's text for a notice that comes beside another
// install's notifications (`korvel-notification-sender 0 1 TEXT aside`: a
// second start's "already being installed"): its sender leaves kSenderName
// to the one that has it, whose leaving would take that install's progress
// notification with it in GNOME Shell.
constexpr char kAsideWord[] = "aside";

// The name that the sender of the newest notification owns; the next sender
// takes it over, and the earlier one leaves the bus then.
constexpr char kSenderName[] = "org.korvel.Installer.Notification";

constexpr char kBus[] = "org.freedesktop.DBus";
constexpr char kBusPath[] = "/org/freedesktop/DBus";
constexpr char kNotifications[] = "org.freedesktop.Notifications";
constexpr char kNotificationsPath[] = "/org/freedesktop/Notifications";

// The rules of every notification of Korvel's, the same as those of the
// library's reportNotification (package/archive/Korvel/extra-funcs.d/34-report.bash),
// whose sender this is: urgency 2 (critical) is a failure and stays until
// the user dismisses it (expiry 0); a success and a notice are transient and
// go after the desktop's own time (-1). Each closes the notification before
// it and comes as a new one, never as a replacement (KDE Plasma shows no
// popup for the replacement of one it has ended).
//
// The progress notification ("Installing Korvel...") is the one this sender
// keeps up itself: without expiry (0) and not transient, so that no desktop
// ends it before the outcome (KDE Plasma ends one of the desktop's own time
// after 5 s, Cinnamon and MATE after 8, long before a large install is
// done), with the share done as the "value" hint (0 to 100) and, as its
// body, the phase with the share as the terminal shows it ("Unpacking
// Korvel... 42%"): KDE Plasma, Cinnamon, MATE and GNOME Shell draw no bar
// for the hint, and xfce4-notifyd draws one in place of the summary and the
// body, so that its popup would be a bare gauge: it gets no hint. Its holder
// updates it in place (the same id, from the same connection, which GNOME
// Shell asks of an update) as the share grows, and every kHeartbeatMs
// besides, and closes it whenever it leaves without the outcome's
// sender taking over: the scripts' writing end closed by an end of any kind
// (SIGKILL too), or kHoldBound passed. So nothing but a holder that is
// itself killed leaves it up, and then the user can still dismiss it.
constexpr unsigned kCritical = 2;

// What NotificationClosed gives as its reason: 1 when the server let it
// expire; 2 when the user dismissed it, 3 when a CloseNotification closed
// it, 4 for any other.
constexpr std::uint32_t kExpired = 1;
constexpr std::uint32_t kClosedByCall = 3;

// The hints: the urgency, the menu entry, for services that group or style
// by it; the share done for progress (where known: `value` -1 is none), and
// transient for a success or notice.
std::vector<BusBody::Hint> hintsFor(unsigned urgency, bool progress, int value) {
  std::vector<BusBody::Hint> hints = {{"urgency", 'y', "", urgency}, {"desktop-entry", 's', "Korvel", 0}};
  if (progress) {
    if (value >= 0) {
      hints.push_back({"value", 'i', "", static_cast<std::uint32_t>(value)});
    }
  } else if (urgency != kCritical) {
    hints.push_back({"transient", 'b', "", 1});
  }
  return hints;
}

std::int32_t expiryFor(unsigned urgency, bool progress) {
  return urgency == kCritical || progress ? 0 : -1;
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

// A call whose answer matters only as a sign that the bus took it in order.
bool callAndWait(SessionBus& bus, const std::string& destination, const std::string& path,
                 const std::string& interface, const std::string& member, const BusBody& body,
                 const struct timespec& deadline, BusMessage& answer) {
  const std::uint32_t serial = bus.call(destination, path, interface, member, body, deadline);
  return serial != 0 && bus.reply(serial, answer, deadline);
}

bool busCall(SessionBus& bus, const std::string& member, const BusBody& body, const struct timespec& deadline,
             BusMessage& answer) {
  return callAndWait(bus, kBus, kBusPath, kBus, member, body, deadline, answer);
}

// Takes over kSenderName from the sender of an earlier notification and
// waits, kHandOverBound at most, until that sender has left the bus: its
// leaving takes Korvel's notifications in GNOME Shell with it, the new one
// too if it came before.
void takeSenderName(SessionBus& bus, const struct timespec& deadline) {
  BusMessage answer;
  std::string earlier;
  if (busCall(bus, "GetNameOwner", BusBody().string(kSenderName), deadline, answer)) {
    answer.readString(earlier);
  }
  if (!earlier.empty()) {
    busCall(bus, "AddMatch",
            BusBody().string("type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                             "member='NameOwnerChanged',arg0='" + earlier + "'"),
            deadline, answer);
  }
  // Replacing an earlier owner, and replaceable by the next; never queued.
  constexpr std::uint32_t kAllowReplacement = 1, kReplaceExisting = 2, kDoNotQueue = 4;
  busCall(bus, "RequestName", BusBody().string(kSenderName).uint32(kAllowReplacement | kReplaceExisting | kDoNotQueue),
          deadline, answer);
  if (earlier.empty()) {
    return;
  }
  bool present = false;
  if (!busCall(bus, "NameHasOwner", BusBody().string(earlier), deadline, answer) || !answer.readBoolean(present) ||
      !present) {
    return;
  }
  const struct timespec handOver = deadlineAfter(kHandOverBound);
  for (;;) {
    BusMessage message;
    if (bus.read(message, handOver) != SessionBus::ReadResult::kMessage) {
      return;
    }
    // Matched by the earlier sender's unique name, which changes owner only
    // when that sender leaves.
    if (message.type == BusMessage::kSignal && message.member == "NameOwnerChanged") {
      return;
    }
  }
}

// What a notification looks like: its text, and for progress the share done
// (-1: not known, or not to be drawn) and its body; whether its holder asks
// for its banner again (kBannerAgainMs).
struct Shown {
  std::string text;
  unsigned urgency = 1;
  bool progress = false;
  int value = -1;
  std::string body;
  bool aside = false;
  bool bannerAgain = false;
};

// The service's name and vendor (GetServerInformation); empty where it
// cannot be told.
std::vector<std::string> serverInformation(SessionBus& bus, const struct timespec& deadline) {
  BusMessage answer;
  std::vector<std::string> information;
  if (!callAndWait(bus, kNotifications, kNotificationsPath, kNotifications, "GetServerInformation", BusBody(),
                   deadline, answer) ||
      !answer.readStrings(information) || information.size() != 4) {
    information.clear();
  }
  return information;
}

// Whether the service draws the "value" hint as a gauge in place of the
// text (xfce4-notifyd).
bool drawsGaugeAlone(const std::vector<std::string>& information) {
  return !information.empty() && (information[0] == "Xfce Notify Daemon" || information[1] == "Xfce");
}

// Whether the service is GNOME Shell's, whose banners the holder asks for
// again.
bool queuesBanners(const std::vector<std::string>& information) {
  return !information.empty() && (information[0] == "gnome-shell" || information[1] == "GNOME");
}

// The Notify call's arguments for `shown` in place of `replaces` (0: a new
// one).
BusBody notifyBody(const Shown& shown, std::uint32_t replaces) {
  return BusBody()
      .string("Korvel")
      .uint32(replaces)
      .string(installedIcon())
      .string(shownText(shown.text))
      .string(shownText(shown.body))
      .stringArray({})
      .hints(hintsFor(shown.urgency, shown.progress, shown.value))
      .int32(expiryFor(shown.urgency, shown.progress));
}

void closeNotification(SessionBus& bus, std::uint32_t id) {
  BusMessage answer;
  callAndWait(bus, kNotifications, kNotificationsPath, kNotifications, "CloseNotification", BusBody().uint32(id),
              deadlineAfter(kCallBound), answer);
}

// Sends `shown` as a new notification after closing `previous` (0: none) on
// an open bus; returns its id, 0 when the service gave none. `late` is then
// the serial of a Notify that was sent but not answered by the deadline (0
// where none was sent).
std::uint32_t send(SessionBus& bus, Shown& shown, std::uint32_t previous, const struct timespec& deadline,
                   std::uint32_t& late) {
  late = 0;
  BusMessage answer;
  // Signals to the sender's own connection only from here on: the closing
  // of its notification.
  busCall(bus, "AddMatch",
          BusBody().string("type='signal',sender='org.freedesktop.Notifications',"
                           "path='/org/freedesktop/Notifications',interface='org.freedesktop.Notifications',"
                           "member='NotificationClosed'"),
          deadline, answer);
  // The earlier sender goes first: GNOME Shell's service refuses to close a
  // notification for any but its sender while that is on the bus.
  if (!shown.aside) {
    takeSenderName(bus, deadline);
  }
  if (previous != 0) {
    // One that is gone already makes some services answer with an error,
    // which does not matter here.
    callAndWait(bus, kNotifications, kNotificationsPath, kNotifications, "CloseNotification",
                BusBody().uint32(previous), deadline, answer);
  }
  // A progress notification needs no asking again: its updates ask anew.
  if (shown.progress || shown.urgency == 1) {
    const std::vector<std::string> information = serverInformation(bus, deadline);
    if (shown.progress && drawsGaugeAlone(information)) {
      shown.value = -1;
    }
    shown.bannerAgain = !shown.progress && queuesBanners(information);
  }
  const std::uint32_t serial =
      bus.call(kNotifications, kNotificationsPath, kNotifications, "Notify", notifyBody(shown, 0), deadline);
  std::uint32_t id = 0;
  if (serial == 0) {
    return 0;
  }
  if (!bus.reply(serial, answer, deadline)) {
    late = timeReached(deadline) ? serial : 0;
    return 0;
  }
  return answer.readUint32(id) ? id : 0;
}

int millisecondsUntil(const struct timespec& deadline) {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const long long left = (static_cast<long long>(deadline.tv_sec) - now.tv_sec) * 1000 +
                         (deadline.tv_nsec - now.tv_nsec + 999'999) / 1'000'000;
  return left <= 0 ? 0 : left > 60'000 ? 60'000 : static_cast<int>(left);
}

// Whether `message` ends the stay for notification `id`: its closing, or
// another sender taking kSenderName over.
bool endsHold(const BusMessage& message, std::uint32_t id) {
  std::uint32_t closed = 0, reason = 0;
  std::string name;
  if (message.type != BusMessage::kSignal) {
    return false;
  }
  return (message.member == "NotificationClosed" && message.readUint32Pair(closed, reason) && closed == id) ||
         (message.member == "NameLost" && message.interface == kBus && message.readString(name) &&
          name == kSenderName);
}

// The monotonic clock in milliseconds.
long long nowMilliseconds() {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

struct timespec deadlineAt(long long milliseconds) {
  const long long left = std::max(0LL, milliseconds - nowMilliseconds());
  return deadlineAfter(timespec{static_cast<time_t>(left / 1000), static_cast<long>(left % 1000 * 1'000'000)});
}

// How long the user has been idle, in milliseconds, as GNOME Shell's idle
// monitor tells it; false where it cannot be told. A signal that ends the
// stay for notification `id` meanwhile sets `ended`.
bool idleTime(SessionBus& bus, std::uint32_t id, std::uint64_t& idle, bool& ended) {
  std::vector<BusMessage> signals;
  BusMessage answer;
  const struct timespec deadline = deadlineAfter(kIdleCallBound);
  const std::uint32_t serial =
      bus.call(kIdleMonitor, kIdleMonitorPath, kIdleMonitor, "GetIdletime", BusBody(), deadline);
  const bool told = serial != 0 && bus.reply(serial, answer, deadline, &signals) && answer.readUint64(idle);
  for (const BusMessage& signal : signals) {
    ended = ended || endsHold(signal, id);
  }
  return told;
}

// Stays on the bus until notification `id` is closed, another sender takes
// kSenderName over, the bus goes away (the session ended) or kHoldBound
// has passed. Where `shown` asks for it, it shows the notification anew
// meanwhile (closes it, then sends it as a new one): only a new
// notification makes GNOME Shell look at its queue of banners again, an
// update in place does not. It asks the idle monitor every kIdlePollMs
// until the user has been active since the send, and shows it anew
// kBannerGoneMs after that activity; every kBannerAgainMs where the monitor
// cannot be asked.
void hold(SessionBus& bus, std::uint32_t id, const Shown& shown) {
  const struct timespec until = deadlineAfter(kHoldBound);
  bool watchesIdle = true;
  long long sentAt = nowMilliseconds(), polledAt = sentAt, activeAt = -1;
  for (;;) {
    const bool showing = !watchesIdle || activeAt >= 0;
    const long long next = !watchesIdle ? sentAt + kBannerAgainMs
                           : showing    ? activeAt + kBannerGoneMs
                                        : polledAt + kIdlePollMs;
    const struct timespec wake = deadlineAt(next);
    const bool waking = shown.bannerAgain && millisecondsUntil(wake) < millisecondsUntil(until);
    BusMessage message;
    const SessionBus::ReadResult result = bus.read(message, waking ? wake : until);
    if (result == SessionBus::ReadResult::kMessage) {
      if (endsHold(message, id)) {
        return;
      }
      continue;
    }
    if (result != SessionBus::ReadResult::kTimeout || !waking) {
      return;
    }
    if (!showing) {
      std::uint64_t idle = 0;
      bool ended = false;
      watchesIdle = idleTime(bus, id, idle, ended);
      if (ended) {
        return;
      }
      polledAt = nowMilliseconds();
      if (watchesIdle && idle < static_cast<std::uint64_t>(polledAt - sentAt)) {
        activeAt = polledAt - static_cast<long long>(idle);
      }
      continue;
    }
    sentAt = polledAt = nowMilliseconds();
    activeAt = -1;
    // Its own closing comes as kClosedByCall; any other, or the name taken
    // over meanwhile, ends the stay as it would have before.
    std::vector<BusMessage> signals;
    BusMessage answer;
    std::uint32_t serial = bus.call(kNotifications, kNotificationsPath, kNotifications, "CloseNotification",
                                    BusBody().uint32(id), deadlineAfter(kCallBound));
    if (serial == 0) {
      return;
    }
    const bool closedIt = bus.reply(serial, answer, deadlineAfter(kCallBound), &signals);
    for (const BusMessage& signal : signals) {
      std::uint32_t closed = 0, reason = 0;
      const bool ownClosing = signal.member == "NotificationClosed" && signal.readUint32Pair(closed, reason) &&
                              closed == id && reason == kClosedByCall;
      if (!ownClosing && endsHold(signal, id)) {
        return;
      }
    }
    // Not known to be closed: no second one beside it.
    if (!closedIt) {
      continue;
    }
    signals.clear();
    serial = bus.call(kNotifications, kNotificationsPath, kNotifications, "Notify", notifyBody(shown, 0),
                      deadlineAfter(kCallBound));
    std::uint32_t shownId = 0;
    if (serial == 0 || !bus.reply(serial, answer, deadlineAfter(kCallBound), &signals) ||
        !answer.readUint32(shownId) || shownId == 0) {
      return;
    }
    id = shownId;
    sentAt = polledAt = nowMilliseconds();
    for (const BusMessage& signal : signals) {
      if (endsHold(signal, id)) {
        return;
      }
    }
  }
}

// One line of the scripts' progress stream, "SHARE PHASE": the share done,
// 0 to 100, and the phase. False for any other line.
bool readShare(const std::string& line, int& value, std::string& phase) {
  std::size_t digits = 0;
  while (digits < line.size() && digits < 4 && line[digits] >= '0' && line[digits] <= '9') {
    ++digits;
  }
  if (digits == 0 || digits > 3 || (digits < line.size() && line[digits] != ' ')) {
    return false;
  }
  const int share = std::atoi(line.substr(0, digits).c_str());
  if (share > 100) {
    return false;
  }
  value = share;
  phase = digits < line.size() ? line.substr(digits + 1) : "";
  return true;
}

// Stays on the bus for progress notification `id` and updates it in place
// with each share that the scripts write to `stream`, kUpdateSpacingMs
// apart at least (the newest share then) and kHeartbeatMs at most (`shown`
// gives its text, and whether the share goes as the "value" hint too; the
// body is the phase and the share, "Unpacking Korvel... 42%"). One that the
// user dismissed, or
// that a CloseNotification closed, is never updated again, so that no
// server shows it anew; one that the server let expire all the same (a
// server that ignores the expiry) comes back as a new notification at the
// next update. Closes it, while it is up, and leaves: when the next sender
// takes kSenderName over (GNOME Shell closes a notification only for its
// own sender, and takes away one without the transient hint only when
// closed; so the outcome's own CloseNotification is too late there, and
// misses one shown anew under another id), at the stream's end without a
// hand-over (install and the header have ended, whatever ended them) and
// after kHoldBound; without closing it only when the bus goes away. After a hand-over the
// stream is read to its end, off the bus, so that no writer meets a closed
// pipe.
void holdProgress(SessionBus& bus, std::uint32_t id, Shown shown, int stream) {
  const bool withValue = shown.value >= 0;
  const struct timespec until = deadlineAfter(kHoldBound);
  bool up = true, dismissed = false, handedOver = false, due = false, ended = false;
  std::string line, phase;
  int share = 0;
  struct timespec next = deadlineAfter({0, kUpdateSpacingMs * 1'000'000});
  struct timespec beat = deadlineAfter({kHeartbeatMs / 1000, kHeartbeatMs % 1000 * 1'000'000});
  const auto onMessage = [&](const BusMessage& message) {
    std::uint32_t closed = 0, reason = 0;
    std::string name;
    if (message.type != BusMessage::kSignal) {
      return;
    }
    if (message.member == "NotificationClosed" && message.readUint32Pair(closed, reason) && closed == id) {
      up = false;
      dismissed = dismissed || reason != kExpired;
    } else if (message.member == "NameLost" && message.interface == kBus && message.readString(name) &&
               name == kSenderName) {
      handedOver = true;
    }
  };
  while (!handedOver && !ended && !timeReached(until)) {
    struct pollfd entries[2] = {{bus.fd(), POLLIN, 0}, {stream, POLLIN, 0}};
    int wait = millisecondsUntil(until);
    if (due && !dismissed && millisecondsUntil(next) < wait) {
      wait = millisecondsUntil(next);
    }
    if (!dismissed && millisecondsUntil(beat) < wait) {
      wait = millisecondsUntil(beat);
    }
    if (!bus.pending().empty()) {
      wait = 0;
    }
    if (::poll(entries, 2, wait) < 0 && errno != EINTR) {
      break;
    }
    if (!bus.pending().empty() || entries[0].revents != 0) {
      BusMessage message;
      const SessionBus::ReadResult result = bus.read(message, deadlineAfter(kCallBound));
      if (result == SessionBus::ReadResult::kClosed) {
        return;  // the session ended, and its notifications with it
      }
      if (result == SessionBus::ReadResult::kMessage) {
        onMessage(message);
      }
      continue;
    }
    if (entries[1].revents != 0) {
      char buffer[512];
      const ssize_t got = ::read(stream, buffer, sizeof buffer);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
        continue;
      }
      if (got <= 0) {
        ended = true;
        break;
      }
      for (ssize_t i = 0; i < got; ++i) {
        if (buffer[i] != '\n') {
          if (line.size() < 1024) {
            line += buffer[i];
          }
          continue;
        }
        due = readShare(line, share, phase) || due;
        line.clear();
      }
      shown.value = withValue ? share : -1;
      shown.body = phase.empty() ? "" : phase + " " + std::to_string(share) + "%";
    }
    due = due || timeReached(beat);
    if (due && !dismissed && timeReached(next)) {
      due = false;
      next = deadlineAfter({0, kUpdateSpacingMs * 1'000'000});
      beat = deadlineAfter({kHeartbeatMs / 1000, kHeartbeatMs % 1000 * 1'000'000});
      std::vector<BusMessage> signals;
      BusMessage answer;
      const bool anew = !up;
      const std::uint32_t serial = bus.call(kNotifications, kNotificationsPath, kNotifications, "Notify",
                                            notifyBody(shown, anew ? 0 : id), deadlineAfter(kCallBound));
      const bool answered = serial != 0 && bus.reply(serial, answer, deadlineAfter(kCallBound), &signals);
      for (const BusMessage& signal : signals) {
        onMessage(signal);
      }
      std::uint32_t shownId = 0;
      if (answered && answer.readUint32(shownId) && shownId != 0) {
        if (dismissed) {
          // Dismissed while the update was under way: not shown again.
          closeNotification(bus, shownId);
        } else {
          id = shownId;
          up = true;
        }
      }
    }
  }
  if (up) {
    closeNotification(bus, id);
  }
  bus.close();
  while (handedOver && !timeReached(until)) {
    struct pollfd entry {stream, POLLIN, 0};
    if (::poll(&entry, 1, millisecondsUntil(until)) < 0 && errno != EINTR) {
      return;
    }
    char buffer[512];
    const ssize_t got = entry.revents != 0 ? ::read(stream, buffer, sizeof buffer) : 1;
    if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
      return;
    }
  }
}

// Copies `length` bytes at `offset` of `from` to the same place in `to`.
bool copyRange(int from, int to, std::uint64_t offset, std::uint64_t length) {
  char buffer[65536];
  while (length > 0) {
    const std::size_t want = length < sizeof buffer ? static_cast<std::size_t>(length) : sizeof buffer;
    const ssize_t got = ::pread(from, buffer, want, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      return false;
    }
    std::size_t done = 0;
    while (done < static_cast<std::size_t>(got)) {
      const ssize_t wrote =
          ::pwrite(to, buffer + done, static_cast<std::size_t>(got) - done, static_cast<off_t>(offset + done));
      if (wrote < 0 && errno == EINTR) {
        continue;
      }
      if (wrote <= 0) {
        return false;
      }
      done += static_cast<std::size_t>(wrote);
    }
    offset += static_cast<std::uint64_t>(got);
    length -= static_cast<std::uint64_t>(got);
  }
  return true;
}

// Writes into `image` what an exec reads of the launcher's own file: its
// ELF header, its program headers and the bytes of each of their segments.
// The rest (the payload, the symbols) stays a hole, which takes no memory.
bool copyExecImage(int image) {
  UniqueFd self(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
  Elf64_Ehdr header{};
  struct stat info {};
  if (!self.valid() || ::fstat(self.get(), &info) != 0 || info.st_size <= 0 ||
      ::pread(self.get(), &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
      std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum == 0 || header.e_phnum > 64) {
    return false;
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  const std::uint64_t table = static_cast<std::uint64_t>(header.e_phnum) * sizeof(Elf64_Phdr);
  if (header.e_phoff > size || table > size - header.e_phoff || ::ftruncate(image, info.st_size) != 0 ||
      !copyRange(self.get(), image, 0, sizeof header) || !copyRange(self.get(), image, header.e_phoff, table)) {
    return false;
  }
  for (std::uint16_t i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment{};
    if (::pread(self.get(), &segment, sizeof segment, static_cast<off_t>(header.e_phoff + i * sizeof segment)) !=
        static_cast<ssize_t>(sizeof segment)) {
      return false;
    }
    if (segment.p_offset > size || segment.p_filesz > size - segment.p_offset ||
        !copyRange(self.get(), image, segment.p_offset, segment.p_filesz)) {
      return false;
    }
  }
  return true;
}

// A copy of `fd` above the descriptors an exec hands on, closed by an exec
// (-1 when none can be made). The holder's image gets only the copies that
// dup2 makes at their numbers: a second copy of the connection would keep
// it on the bus after its own closing, and so keep the next sender waiting
// for it to leave and the shell's source of its notifications alive.
int aboveHandedOn(int fd) {
  return ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
}

// Stays on the bus for notification `id` (see hold) as a process that no
// longer runs from the launcher's file: an exec of that file would keep the
// user's download from being written or its space from being freed while
// the notification is up. The new image is a copy of what runs, in memory
// (memfd), started as kNotificationHolderName, the connection on
// descriptor 3 and the bytes read past the last reply on 4, and for a
// progress notification (`stream` not -1) the scripts' stream on 5 and its
// text as arguments. Where that cannot be, this process holds instead.
[[noreturn]] void holdFromImage(SessionBus& bus, std::uint32_t id, const Shown& shown, int stream) {
  const int made = static_cast<int>(::syscall(SYS_memfd_create, "korvel-notification", MFD_CLOEXEC));
  UniqueFd image(made >= 0 ? aboveHandedOn(made) : -1);
  if (made >= 0) {
    ::close(made);
  }
  int ends[2];
  const std::string& pending = bus.pending();
  if (image.valid() && copyExecImage(image.get()) && pending.size() < 4096 && ::pipe(ends) == 0) {
    UniqueFd reader(aboveHandedOn(ends[0]));
    ::close(ends[0]);
    UniqueFd writer(ends[1]);
    UniqueFd connection(aboveHandedOn(bus.fd()));
    const bool handed = ::write(writer.get(), pending.data(), pending.size()) == static_cast<ssize_t>(pending.size());
    writer.reset();
    UniqueFd progress(stream >= 0 ? aboveHandedOn(stream) : -1);
    if (handed && reader.valid() && connection.valid() && (stream < 0 || progress.valid()) &&
        ::dup2(connection.get(), kHolderBus) == kHolderBus && ::dup2(reader.get(), kHolderPending) == kHolderPending &&
        (stream < 0 || ::dup2(progress.get(), kHolderProgress) == kHolderProgress)) {
      const std::string number = std::to_string(id);
      std::vector<char*> argv = {const_cast<char*>(kNotificationHolderName), const_cast<char*>(number.c_str())};
      if (stream >= 0) {
        argv.push_back(const_cast<char*>(shown.value >= 0 ? kProgressWord : kProgressPlainWord));
        argv.push_back(const_cast<char*>(shown.text.c_str()));
      } else if (shown.bannerAgain) {
        argv.push_back(const_cast<char*>(kBannerWord));
        argv.push_back(const_cast<char*>(shown.text.c_str()));
      }
      argv.push_back(nullptr);
      ::fexecve(image.get(), argv.data(), environ);
    }
    // Descriptor 3 or 4 may have been the connection's; its copy is.
    if (connection.valid()) {
      bus.adopt(connection.release(), std::string(pending));
    }
  }
  if (stream >= 0) {
    holdProgress(bus, id, shown, stream);
  } else {
    hold(bus, id, shown);
  }
  ::_exit(0);
}

// Makes the calling child a process of its own: out of the caller's
// session and process group (whose end, or the terminal's, would take it),
// out of its directory, without its descriptors (but `keep` and `alsoKeep`),
// and taking signals as a new process does.
void detach(int keep, int alsoKeep) {
  ::setsid();
  if (::chdir("/") != 0) {
    ::_exit(0);
  }
  const int quiet = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  for (int fd = 0; fd <= 2; ++fd) {
    if (quiet >= 0) {
      ::dup2(quiet, fd);
    } else {
      ::close(fd);
    }
  }
  const long last = ::sysconf(_SC_OPEN_MAX);
  for (int fd = 3; fd < (last > 0 && last < 65536 ? last : 1024); ++fd) {
    if (fd != keep && fd != alsoKeep) {
      ::close(fd);
    }
  }
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  sigemptyset(&defaults.sa_mask);
  for (const int number : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGCHLD, SIGPIPE}) {
    struct sigaction current {};
    if (::sigaction(number, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
      ::sigaction(number, &defaults, nullptr);
    }
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Sends the notification from a child of its own, which stays on the bus
// for it (see hold, holdProgress: then with standard input as the stream of
// shares) and is its sender to the bus, and returns its id; 0 when none was
// shown. The caller goes on as soon as the id is known. A progress
// notification that the service takes in only after the bound would stay
// for good, its id unknown: the child waits for that late answer
// (kHoldBound at most) and closes it.
std::uint32_t notify(Shown shown, std::uint32_t previous) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    return 0;
  }
  UniqueFd idReader(ends[0]);
  UniqueFd idWriter(ends[1]);
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) {
    return 0;
  }
  if (child == 0) {
    idReader.reset();
    const int stream = shown.progress ? aboveHandedOn(STDIN_FILENO) : -1;
    detach(idWriter.get(), stream);
    const struct timespec deadline = deadlineAfter(kCallBound);
    SessionBus bus;
    std::uint32_t id = 0, late = 0;
    if (bus.open(deadline)) {
      id = send(bus, shown, previous, deadline, late);
    }
    if (id != 0 && ::write(idWriter.get(), &id, sizeof id) == static_cast<ssize_t>(sizeof id)) {
      idWriter.reset();
      holdFromImage(bus, id, shown, stream);
    }
    idWriter.reset();
    BusMessage answer;
    if (shown.progress && late != 0 && bus.reply(late, answer, deadlineAfter(kHoldBound)) &&
        answer.readUint32(id) && id != 0) {
      closeNotification(bus, id);
    }
    ::_exit(0);
  }
  idWriter.reset();
  // The child gives up after kCallBound; a second more for it to say so.
  const struct timespec deadline = deadlineAfter({kCallBound.tv_sec + 1, 0});
  std::uint32_t id = 0;
  std::size_t got = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&id);
  while (got < sizeof id && !timeReached(deadline)) {
    struct pollfd entry {idReader.get(), POLLIN, 0};
    if (::poll(&entry, 1, 100) <= 0) {
      continue;
    }
    const ssize_t read = ::read(idReader.get(), bytes + got, sizeof id - got);
    if (read < 0 && errno == EINTR) {
      continue;
    }
    if (read <= 0) {
      break;
    }
    got += static_cast<std::size_t>(read);
  }
  // A child that gave up has ended; one that holds is left to itself.
  ::waitpid(child, nullptr, WNOHANG);
  return got == sizeof id ? id : 0;
}

// A number of the scripts' words: digits only, at most 32 bits.
bool parseNumber(const char* word, std::uint32_t limit, std::uint32_t& value) {
  if (word == nullptr || *word == '\0' || std::strlen(word) > 10) {
    return false;
  }
  unsigned long long number = 0;
  for (const char* c = word; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') {
      return false;
    }
    number = number * 10 + static_cast<unsigned>(*c - '0');
  }
  if (number > limit) {
    return false;
  }
  value = static_cast<std::uint32_t>(number);
  return true;
}

}  // namespace

void notifyFailure(const std::string& text) {
  if (::isatty(STDERR_FILENO)) {
    return;
  }
  std::fflush(nullptr);
  notify(Shown{text, kCritical, false, -1, ""}, 0);
}

bool isNotificationSender(int argc, const char* const* argv) {
  return argc >= 1 && argv[0] != nullptr &&
         (std::strcmp(argv[0], kNotificationSenderName) == 0 || std::strcmp(argv[0], kNotificationHolderName) == 0);
}

int notificationHolderMain(int argc, const char* const* argv) {
  std::uint32_t id = 0;
  struct stat info {};
  const bool progress =
      argc == 4 && (std::strcmp(argv[2], kProgressWord) == 0 || std::strcmp(argv[2], kProgressPlainWord) == 0);
  const bool banner = argc == 4 && std::strcmp(argv[2], kBannerWord) == 0;
  if ((argc != 2 && !progress && !banner) || !parseNumber(argv[1], 0xFFFFFFFFu, id) || ::fstat(kHolderBus, &info) != 0 ||
      !S_ISSOCK(info.st_mode)) {
    return 2;
  }
  if (progress && (::fstat(kHolderProgress, &info) != 0 || !S_ISFIFO(info.st_mode))) {
    return 2;
  }
  std::string pending;
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(kHolderPending, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
    if (got > 0 && pending.size() < sizeof buffer) {
      pending.append(buffer, static_cast<std::size_t>(got));
    }
  }
  ::close(kHolderPending);
  SessionBus bus;
  bus.adopt(kHolderBus, pending);
  if (progress) {
    holdProgress(bus, id, Shown{argv[3], 1, true, std::strcmp(argv[2], kProgressWord) == 0 ? 0 : -1, ""},
                 kHolderProgress);
  } else {
    Shown shown;
    if (banner) {
      shown.text = argv[3];
      shown.bannerAgain = true;
    }
    hold(bus, id, shown);
  }
  return 0;
}

int notificationSenderMain(int argc, const char* const* argv) {
  if (std::strcmp(argv[0], kNotificationHolderName) == 0) {
    return notificationHolderMain(argc, argv);
  }
  std::uint32_t previous = 0, urgency = 1;
  const bool progress = argc == 5 && std::strcmp(argv[4], kProgressWord) == 0;
  const bool aside = argc == 5 && std::strcmp(argv[4], kAsideWord) == 0;
  if (argc != 4 && !progress && !aside) {
    std::fprintf(stderr, "usage: %s PREVIOUS-ID URGENCY TEXT [progress|aside]\n", kNotificationSenderName);
    return 2;
  }
  // The shares come through a pipe whose end tells that its writers have
  // ended; anything else could keep the notification up for good.
  struct stat input {};
  if (progress && (::fstat(STDIN_FILENO, &input) != 0 || !S_ISFIFO(input.st_mode))) {
    std::fprintf(stderr, "%s: progress needs a pipe on standard input\n", kNotificationSenderName);
    return 2;
  }
  if (!parseNumber(argv[1], 0xFFFFFFFFu, previous)) {
    previous = 0;
  }
  if (!parseNumber(argv[2], kCritical, urgency)) {
    urgency = 1;
  }
  std::fflush(nullptr);
  // Progress comes only at urgency 1: a failure is never one.
  const std::uint32_t id =
      notify(Shown{argv[3], progress ? 1u : urgency, progress, progress ? 0 : -1, "", aside}, previous);
  if (id == 0) {
    return 1;
  }
  std::printf("%u\n", id);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace korvel
