// Shows a line on the desktop, for users who started the package from a file
// manager and have no terminal to read it on.
#pragma once

#include <string>

#include <signal.h>

namespace korvel {

// Sends `text` as a critical notification to the session's notification
// service through gdbus, when standard error is not a terminal and a session
// bus is known. Waits for gdbus for a bounded time at most; silent, and never
// fatal, when there is no bus, no service or no gdbus. `childMask` is the
// signal mask gdbus runs with.
void notifyFailure(const std::string& text, const sigset_t& childMask);

}  // namespace korvel
