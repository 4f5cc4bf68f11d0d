// The launcher's second mode: the payload header's decompressor. The header
// starts the launcher's own file again under the name kDecoderName, with the
// payload file on standard input and kArchiveLineVariable in the
// environment, and reads the tar archive from its standard output, decoded
// on every usable core along the block index.
#pragma once

namespace korvel {

// The name (argv[0], no arguments) that starts the decode mode; nobody
// starts a downloaded file under it by chance.
inline constexpr char kDecoderName[] = "korvel-payload-decoder";

// The variable by which the launcher offers itself to the payload header:
// the path of its own file, set only when the package carries a block index.
inline constexpr char kDecoderVariable[] = "KORVEL_DECODER";

// The line of the payload where the header reads the archive from, which
// the header passes to the decoder: a stream that starts elsewhere is not
// decoded.
inline constexpr char kArchiveLineVariable[] = "KORVEL_ARCHIVE_LINE";

// The decode mode's exit statuses besides 0: the archive is damaged or could
// not be written out (with a line on standard error, none when the reader
// went away), or the decoder is of no use for this payload and wrote
// nothing, so that the header unpacks it without.
inline constexpr int kDecoderFailed = 1;
inline constexpr int kDecoderUnusable = 3;

bool isDecoderInvocation(int argc, const char* const* argv);

// Decodes the payload on standard input to standard output; returns the
// exit status; never throws.
int decoderMain();

}  // namespace korvel
