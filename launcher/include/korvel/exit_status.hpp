// The launcher's exit statuses besides the payload's own.
#pragma once

namespace korvel {

// The section is missing, too small or cannot be read.
inline constexpr int kStatusCorrupted = 1;
// The temporary directory has not the room for the payload file, found
// before anything was written.
inline constexpr int kStatusNoSpace = 1;
// The payload could not be written out.
inline constexpr int kStatusExtractFailed = 2;
// The payload could not be started at all.
inline constexpr int kStatusNotStarted = 127;
// 128 + N: the payload was ended by signal N, or the launcher was asked to
// stop by signal N.
inline constexpr int kStatusSignalBase = 128;

}  // namespace korvel
