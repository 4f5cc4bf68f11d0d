// What the payload is started with: the launcher's own arguments, or the
// invocation token of the name it was started under.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace korvel {

// The text between the last "_installer_" and the last ".lin" of the file
// name that ends an invocation path (its directories never count), without
// a copy number " (N)" or "(N)" that a browser adds to a second download of
// the same name; nothing when the markers are missing or leave no text.
std::optional<std::string> invocationToken(const std::string& invocationPath);

// Whether a token may reach the application: one word that cannot pass for
// an option, so no blank, no control character, no leading "-". A download's
// name is chosen by whoever offers the file.
bool tokenIsUsable(const std::string& token);

// The invocation token that payloadArguments leaves out because it is not
// usable; nothing when there is none or it is usable. The launcher names it.
std::optional<std::string> refusedInvocationToken(int argc, const char* const* argv);

// The arguments handed to the payload: the launcher's own when it got any,
// else "-st" and the invocation token when there is a usable one, else none.
std::vector<std::string> payloadArguments(int argc, const char* const* argv);

}  // namespace korvel
