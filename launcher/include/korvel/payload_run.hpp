// Composes the payload's arguments and runs the payload as a child process.
#pragma once

#include <optional>
#include <string>
#include <vector>

// Exit status of the launcher when the section is missing or too small.
inline constexpr int kStatusCorrupted = 1;
// Exit status of the launcher when the payload could not be written out.
inline constexpr int kStatusExtractFailed = 2;
// Exit status when the payload could not be started at all.
inline constexpr int kStatusNotStarted = 127;

// The text between the last "_installer_" and the last ".lin" of an
// invocation name, without a copy number " (N)" or "(N)" that a browser adds
// to a second download of the same name; nothing when the markers are
// missing or leave no text.
std::optional<std::string> invocationToken(const std::string& invocationName);

// The arguments handed to the payload: the launcher's own when it got any,
// else "-st" and the invocation token when there is one, else none.
std::vector<std::string> payloadArguments(int argc, const char* const* argv);

// Runs `program` with `args` in the current directory and environment and
// waits for it, ignoring SIGINT and SIGQUIT and blocking SIGCHLD meanwhile.
// Returns its exit status, 128 + N when signal N ended it, or 127 when it
// could not be started. A program on a noexec file system is run by /bin/bash.
int payloadRun(const std::string& program, const std::vector<std::string>& args);

// The launcher's whole life: locate, extract, run, remove. Returns the exit
// status; never throws.
int launcherMain(int argc, const char* const* argv);
