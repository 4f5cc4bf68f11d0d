// The launcher's whole life: locate the payload in its own file, write it
// out, run it, remove it, and tell the user of any failure.
#pragma once

namespace korvel {

// Returns the exit status; never throws.
int launcherMain(int argc, const char* const* argv);

}  // namespace korvel
