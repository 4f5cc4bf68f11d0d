// What the payload is started with: the launcher's own arguments, or the
// invocation token of the name it was started under.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace korvel {

// The text between the last "_installer_" and the last ".lin" of an
// invocation name, without a copy number " (N)" or "(N)" that a browser adds
// to a second download of the same name; nothing when the markers are
// missing or leave no text.
std::optional<std::string> invocationToken(const std::string& invocationName);

// The arguments handed to the payload: the launcher's own when it got any,
// else "-st" and the invocation token when there is one, else none.
std::vector<std::string> payloadArguments(int argc, const char* const* argv);

}  // namespace korvel
