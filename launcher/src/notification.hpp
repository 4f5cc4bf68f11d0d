// Shows a line on the desktop, for users who started the package from a file
// manager and have no terminal to read it on.
//
// The notification follows the rules of the library's
// (package/archive/Korvel/extra-funcs.d/34-report.bash), which
// tests/e2e/notifications.bats holds to one behaviour: a failure stays until
// dismissed (expiry 0), control characters and bytes that are not UTF-8 show
// as U+FFFD, and the installed icon is named where it is there. The launcher
// speaks to the session bus itself, and a child of its own stays on the bus
// while the notification is up, bounded: GNOME Shell takes away a
// notification of a known application once its sender has left the bus.
#pragma once

#include <string>

namespace korvel {

// The name (argv[0]) under which the scripts start the launcher's own file
// to send their notifications, as `korvel-notification-sender PREVIOUS-ID
// URGENCY TEXT`: it closes notification PREVIOUS-ID (0: none), shows TEXT as
// a new one with URGENCY (0 to 2) by the rules, prints its id and leaves a
// process of its own on the bus for it. With a fifth word, `progress`, TEXT
// is the progress notification (no expiry, the share done as its "value"),
// and standard input, a pipe, brings the shares done, one a line ("SHARE
// PHASE", SHARE 0 to 100, PHASE its body), until its writers have ended.
// Status 0 when it was shown, 1 when no bus or service took it (no bus
// known, none answering within 5 s), 2 on a wrong call. Nobody starts a
// downloaded file under it by chance.
inline constexpr char kNotificationSenderName[] = "korvel-notification-sender";
// The name of that process, a copy of the launcher in memory that stays on
// the bus for the notification (holdFromImage): `korvel-notification-holder
// ID`, `korvel-notification-holder ID banner TEXT` for one whose banner it
// asks GNOME Shell for again, or `korvel-notification-holder ID progress
// TEXT` for progress (`progress-plain` where the server gets no "value"
// hint).
inline constexpr char kNotificationHolderName[] = "korvel-notification-holder";

// Sends `text` as a critical notification, which stays until dismissed, to
// the session's notification service when standard error is not a terminal
// and a session bus is known. Waits for the bus for a bounded time at most;
// silent, and never fatal, when there is no bus or no service.
void notifyFailure(const std::string& text);

// argv asks for the notification sender or its holder rather than an
// installation.
bool isNotificationSender(int argc, const char* const* argv);
int notificationSenderMain(int argc, const char* const* argv);

}  // namespace korvel
