#!/usr/bin/env bats
# The application content of the staged archive: the stand-in application,
# jq, sounds, icons and fonts.

load test_helper

setup() {
  export HOME="$BATS_TEST_TMPDIR/home"
  mkdir -p "$HOME"
}

teardown() {
  [[ -z "${APP_PID:-}" ]] || kill "$APP_PID" 2>/dev/null || true
}

# Waits up to 5 s for the log to hold a number of lines.
wait_for_log_lines() { # <count>
  local i
  for ((i = 0; i < 50; i++)); do
    [[ -f "$HOME/.korvel/Korvel.log" && $(wc -l <"$HOME/.korvel/Korvel.log") -ge $1 ]] && return 0
    sleep 0.1
  done
  fail "Korvel.log did not get $1 lines"
}

@test "Korvel records its arguments exactly and its working directory, then keeps running as Korvel" {
  local cwd="$BATS_TEST_TMPDIR/a dir 'with' \"quotes\""
  mkdir -p "$cwd"
  # shellcheck disable=SC2016 # literal dollars must arrive unexpanded
  local args=("two words" "it's" 'say "hi"' '$HOME and $(id)' 'back\slash' "tab	and
newline" "" "ünïcødé" "-st")
  (cd "$cwd" && exec "$STAGED/Korvel/Korvel" "${args[@]}") &
  APP_PID=$!
  wait_for_log_lines 1

  # Still running, under the name the installer looks for.
  sleep 0.2
  kill -0 "$APP_PID"
  assert_equal "$(cat "/proc/$APP_PID/comm")" Korvel

  local line
  line=$(cat "$HOME/.korvel/Korvel.log")
  assert_equal "$(jq -r .cwd <<<"$line")" "$cwd"
  mapfile -d '' -t got < <(jq -j '.args[] | (., "\u0000")' <<<"$line")
  assert_equal "${#got[@]}" "${#args[@]}"
  local i
  for i in "${!args[@]}"; do
    assert_equal "${got[i]}" "${args[i]}"
  done

  # A second start appends; no arguments give an empty list.
  "$STAGED/Korvel/Korvel" &
  local second=$!
  wait_for_log_lines 2
  kill "$second"
  assert_equal "$(sed -n 2p "$HOME/.korvel/Korvel.log" | jq -c .args)" "[]"
}

@test "the executables need no shared libraries, and the crash handler ends at once" {
  local exe
  for exe in Korvel Korvel_crashpad_handler jq; do
    run readelf -d "$STAGED/Korvel/$exe"
    refute_output --partial "(NEEDED)"
  done
  run timeout 5 "$STAGED/Korvel/Korvel_crashpad_handler"
  assert_success
}

@test "jq removes only the named scheme, in the forms the desktop functions use" {
  local doc='{"defaultHandlersVersion":{},"mimeTypes":{"application/pdf":{"action":3}},"schemes":{"mailto":{"stubEntry":true},"brenmoor":{"action":2,"handlers":[{"name":"Korvel"}]},"irc":{"action":4}},"isDownloadsImprovementsAlreadyMigrated":true}'
  local want
  want=$(jq -S -c 'del(.schemes.brenmoor)' <<<"$doc")
  local jq="$STAGED/Korvel/jq"

  run "$jq" -c 'del(.schemes["brenmoor"])' <<<"$doc"
  assert_success
  assert_equal "${#lines[@]}" 1
  assert_equal "$(jq -S -c . <<<"$output")" "$want"
  # shellcheck disable=SC2016 # $s is jq's variable
  run "$jq" -c --arg s brenmoor 'del(.schemes[$s])' <<<"$doc"
  assert_equal "$(jq -S -c . <<<"$output")" "$want"

  # No scheme of that name: the document comes back unchanged in content.
  run "$jq" -c 'del(.schemes["other"])' <<<"$doc"
  assert_equal "$(jq -S -c . <<<"$output")" "$(jq -S -c . <<<"$doc")"

  # Empty input: success without output. Not JSON, or not an object: failure.
  run "$jq" -c 'del(.schemes["brenmoor"])' </dev/null
  assert_success
  assert_output ""
  local bad
  for bad in '{"schemes":' 'not json' '[1,2]'; do
    run "$jq" -c 'del(.schemes["brenmoor"])' <<<"$bad"
    assert_failure
  done
}

@test "the icons are PNGs of their directory's size, drawn in distinct colours" {
  local png size dims
  while IFS= read -r -d '' png; do
    size=$(basename "$(dirname "$png")")
    dims=$(file -b "$png")
    [[ "$dims" == "PNG image data, ${size/x/ x },"* ]] || fail "$png: $dims"
  done < <(find "$STAGED/icons" -name '*.png' -print0)
  # The six status icons of a size differ from each other.
  run bash -c 'md5sum "$1"/*.png | cut -d" " -f1 | sort -u | wc -l' _ "$STAGED/icons/status/32x32"
  assert_output 6
}

@test "the keypad sounds are the DTMF pairs and every sound is a WAV" {
  run file -b "$STAGED"/Korvel/resources/*.wav
  assert_equal "$(grep -c '^RIFF (little-endian) data, WAVE audio' <<<"$output")" 23
  run /usr/bin/python3 - "$STAGED/Korvel/resources" <<'EOF'
import math, os, struct, sys, wave
rows, cols = [697, 770, 852, 941], [1209, 1336, 1477]
keys = {"1": (0, 0), "2": (0, 1), "3": (0, 2), "4": (1, 0), "5": (1, 1), "6": (1, 2),
        "7": (2, 0), "8": (2, 1), "9": (2, 2), "star": (3, 0), "0": (3, 1), "pound": (3, 2)}
def power(samples, rate, f):
    re = sum(x * math.cos(2 * math.pi * f * i / rate) for i, x in enumerate(samples))
    im = sum(x * math.sin(2 * math.pi * f * i / rate) for i, x in enumerate(samples))
    return math.hypot(re, im)
bad = 0
for key, (r, c) in keys.items():
    with wave.open(os.path.join(sys.argv[1], key + ".wav")) as w:
        n = min(w.getnframes(), 1600)
        samples = struct.unpack("<%dh" % n, w.readframes(n))
        rate = w.getframerate()
    row = max(rows, key=lambda f: power(samples, rate, f))
    col = max(cols, key=lambda f: power(samples, rate, f))
    if (row, col) != (rows[r], cols[c]):
        print(f"{key}: strongest {row}+{col} Hz, expected {rows[r]}+{cols[c]}")
        bad += 1
sys.exit(bad)
EOF
  assert_success
}

@test "the fonts are Debian's Open Sans Regular and Bold under the package's names" {
  cmp "$STAGED/.fonts/OpenSansRegular.ttf" /usr/share/fonts/truetype/open-sans/OpenSans-Regular.ttf
  cmp "$STAGED/.fonts/OpenSansBold.ttf" /usr/share/fonts/truetype/open-sans/OpenSans-Bold.ttf
}
