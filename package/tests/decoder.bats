#!/usr/bin/env bats
# The launcher as the payload header's decompressor: started again under the
# decoder's name with the payload file on standard input, it writes the tar
# archive; any bzip2 still unpacks the same payload alone.

# shellcheck disable=SC2154 # bats' run --separate-stderr sets stderr

load test_helper

setup() {
  PAYLOAD="$BATS_TEST_TMPDIR/payload"
  objcopy --dump-section ".payload=$PAYLOAD" "$PACKAGE" "$BATS_TEST_TMPDIR/scratch.lin"
  # The archive starts on the first line that begins the bzip2 stream.
  START=$(grep -a -n -m 1 '^BZh9' "$PAYLOAD" | cut -d : -f 1)
}

# Runs a package's launcher in the decode mode on a payload file, as the
# header does.
decode() { # <package> <payload> [archive-line]
  # shellcheck disable=SC2016 # the inner shell expands its own arguments
  KORVEL_ARCHIVE_LINE=${3:-$START} bash -c 'exec -a korvel-payload-decoder "$1" <"$2"' _ "$1" "$2"
}

@test "the decoder gives the archive that bzip2 gives, and every member is in it" {
  decode "$PACKAGE" "$PAYLOAD" >"$BATS_TEST_TMPDIR/decoded.tar"
  tail -n +"$START" "$PAYLOAD" | bzip2 -dc >"$BATS_TEST_TMPDIR/bzip2.tar"
  cmp "$BATS_TEST_TMPDIR/decoded.tar" "$BATS_TEST_TMPDIR/bzip2.tar"
  # Every member that korvel-package reads in the package.
  diff <(tar tf "$BATS_TEST_TMPDIR/bzip2.tar") <("$TOOL" list "$PACKAGE" | awk '{ print $4 }')
  # Pinned to one core it decodes just the same.
  # shellcheck disable=SC2016 # the inner shell expands its own arguments
  KORVEL_ARCHIVE_LINE=$START taskset -c 0 bash -c 'exec -a korvel-payload-decoder "$1" <"$2"' _ "$PACKAGE" "$PAYLOAD" |
    cmp - "$BATS_TEST_TMPDIR/bzip2.tar"
}

@test "a decoder that cannot serve writes nothing and says so by status 3" {
  local d="$BATS_TEST_TMPDIR"
  objcopy --dump-section ".payload.index=$d/index" "$PACKAGE" "$d/scratch.lin"
  # A flipped byte in the index; an index of another payload (same length,
  # other blocks); no index; the payload on a pipe rather than in a file.
  cp "$d/index" "$d/flipped"
  printf '\x55' | dd of="$d/flipped" bs=1 seek=40 conv=notrunc status=none
  objcopy --update-section ".payload.index=$d/flipped" "$PACKAGE" "$d/flipped.lin"
  objcopy --remove-section .payload.index "$PACKAGE" "$d/none.lin"
  local case
  for case in flipped none; do
    run --separate-stderr decode "$d/$case.lin" "$PAYLOAD"
    echo "case $case"
    assert_failure 3
    assert_output ""
    assert_equal "$stderr" ""
  done
  # The header's archive line one off, or none at all: the stream is not
  # where tail would read it from.
  for case in $((START - 1)) $((START + 1)) x; do
    run --separate-stderr decode "$PACKAGE" "$PAYLOAD" "$case"
    echo "case line $case"
    assert_failure 3
    assert_output ""
  done
  # shellcheck disable=SC2016
  run --separate-stderr bash -c 'cat "$2" | KORVEL_ARCHIVE_LINE=$3 exec -a korvel-payload-decoder "$1"' \
    _ "$PACKAGE" "$PAYLOAD" "$START"
  assert_failure 3
  assert_output ""

  # The stream one byte shorter than the index says.
  head -c -1 "$PAYLOAD" >"$d/cut"
  run --separate-stderr decode "$PACKAGE" "$d/cut"
  assert_failure 3
  assert_output ""
}

@test "a damaged block is a failure that names it, and the reader's end is no message" {
  local d="$BATS_TEST_TMPDIR" size
  size=$(stat -c %s "$PAYLOAD")
  cp "$PAYLOAD" "$d/damaged"
  # Far inside the stream, past the marks of the blocks the index names.
  printf '\xff\xff\xff\xff' | dd of="$d/damaged" bs=1 seek=$((size - 4000)) conv=notrunc status=none
  run --separate-stderr decode "$PACKAGE" "$d/damaged"
  assert_failure 1
  [[ $stderr =~ ^korvel-payload-decoder:\ the\ archive\ is\ damaged\ \(bzip2\ block\ [0-9]+\ of\ [0-9]+\)$ ]]

  # shellcheck disable=SC2016
  KORVEL_ARCHIVE_LINE=$START run --separate-stderr bash -c 'set -o pipefail; exec -a korvel-payload-decoder "$1" <"$2" | head -c 10 >/dev/null' \
    _ "$PACKAGE" "$PAYLOAD"
  assert_failure 1
  assert_equal "$stderr" ""
}
