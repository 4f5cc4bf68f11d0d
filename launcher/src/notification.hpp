// Shows a line on the desktop, for users who started the package from a file
// manager and have no terminal to read it on.
//
// The notification follows the rules of the payload header's and the
// library's (package/archive/Korvel/extra-funcs.d/34-report.bash), which
// tests/e2e/notifications.bats holds to one behaviour: a failure stays until
// dismissed (expiry 0, where it used to take the service's default and could
// vanish), control characters and bytes that are not UTF-8 show as U+FFFD
// (control characters used to reach the service as they were), and the
// installed icon is named where it is there.
#pragma once

#include <string>

#include <signal.h>

namespace korvel {

// Sends `text` as a critical notification, which stays until dismissed, to
// the session's notification service through gdbus, when standard error is
// not a terminal and a session bus is known. Waits for gdbus for a bounded time at most; silent, and never
// fatal, when there is no bus, no service or no gdbus. `childMask` is the
// signal mask gdbus runs with.
void notifyFailure(const std::string& text, const sigset_t& childMask);

}  // namespace korvel
