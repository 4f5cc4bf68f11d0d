# shellcheck shell=bash
# Helpers of the end-to-end suites: the built package file copied under a name
# that carries a token, run as a new user would run it (from a download
# directory, with a private temporary directory), and the application processes
# it leaves behind.

bats_require_minimum_version 1.5.0

PACKAGE_BUILT="${KORVEL_BUILD_DIR}/Korvel_installer.lin"
# shellcheck disable=SC2034 # the names the suites check against
{
APP_NAME=Korvel
SCHEME=brenmoor
DESKTOP_FILE=Korvel.desktop
# The icons the archive carries: context, sizes and names.
APP_ICON_SIZES=(16 22 24 32 48 64 72 96 128)
STATUS_ICON_SIZES=(16 22 24 32)
STATUS_ICONS=(BrenmoorActive BrenmoorActiveMessage BrenmoorIdle BrenmoorIdleMessage BrenmoorNone BrenmoorNoneMessage)
FONTS=(OpenSansBold.ttf OpenSansRegular.ttf)
}

# e2e_require_package: fails when the package has not been built (a skip would
# hide a broken build).
e2e_require_package() {
  [[ -f $PACKAGE_BUILT ]] && return 0
  echo "e2e: no package at ${PACKAGE_BUILT}; build it first" >&2
  return 1
}

# e2e_package <dir> <name>: copies the built package into <dir> under <name>
# and prints its path.
e2e_package() {
  local dir=$1 name=$2
  mkdir -p -- "$dir"
  cp -- "$PACKAGE_BUILT" "$dir/$name"
  chmod 0755 -- "$dir/$name"
  printf '%s\n' "$dir/$name"
}

# e2e_install_download <downloads dir> <token>: runs the package as a
# download Korvel_installer_<token>.lin in that directory would be run (no
# terminal, a temporary directory of its own), expects success and waits
# until the application it starts has recorded its start. bats' status,
# output and stderr are the package's.
e2e_install_download() {
  local package records
  records=$(app_records)
  package=$(e2e_package "$1" "Korvel_installer_$2.lin")
  e2e_run_package "$package" "$BATS_TEST_TMPDIR/tmp-$2"
  assert_success
  wait_app_records $((records + 1))
}

# e2e_run_package <package> <tmpdir> [ARG...]: runs the package by its path, in
# its own directory (where a download lands and where LaunchParams.cfg is
# looked for), with <tmpdir> as the temporary directory; bounded, so that a
# hang fails the test instead of holding the suite. Sets bats' status/output.
e2e_run_package() {
  local package=$1 tmpdir=$2
  shift 2
  mkdir -p -- "$tmpdir"
  run --separate-stderr env -C "$(dirname -- "$package")" TMPDIR="$tmpdir" \
    timeout 300 "./$(basename -- "$package")" "$@"
}

# e2e_app_pids [home]: prints the PIDs of this user's processes named exactly
# Korvel whose HOME is <home> (default $HOME), oldest first.
e2e_app_pids() {
  local home=${1:-$HOME} pid
  for pid in $(pgrep -x -u "$(id -u)" "$APP_NAME"); do
    # Another user namespace's processes may hide their environment; they
    # are not ours.
    if tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" | grep -qxF -- "HOME=$home"; then
      printf '%s\n' "$pid"
    fi
  done
  return 0
}

# e2e_app_args <pid>: prints the process's arguments after its program, one per
# line, each in JSON form so that blanks and quotes stay visible.
e2e_app_args() {
  local pid=$1
  local -a argv=()
  mapfile -d '' -t argv <"/proc/$pid/cmdline"
  jq -cn '$ARGS.positional' --args -- "${argv[@]:1}"
}

# e2e_log_line <n>: prints line <n> of the application's log (-1: the last).
e2e_log_line() {
  local n=$1 log="$HOME/.korvel/$APP_NAME.log"
  if ((n < 0)); then
    tail -n 1 -- "$log"
  else
    sed -n "${n}p" -- "$log"
  fi
}

# e2e_stop_apps [home]: kills the application processes of <home> and waits
# until they are gone, so that no test leaves one behind.
e2e_stop_apps() {
  local pid
  for pid in $(e2e_app_pids "$@"); do
    kill -9 "$pid" 2>/dev/null || continue
    e2e_wait_gone "$pid" || :
  done
}

# e2e_wait_gone <pid>: succeeds once the process has vanished (within 5 s).
e2e_wait_gone() {
  wait_for 50 test ! -e "/proc/$1"
}

# e2e_wait_app_count <count> [home]: waits up to 10 s until <home> has <count>
# application processes.
e2e_wait_app_count() {
  local want=$1 poll
  local -a pids=()
  for ((poll = 0; poll < 100; poll++)); do
    mapfile -t pids < <(e2e_app_pids "${@:2}")
    ((${#pids[@]} == want)) && return 0
    sleep 0.1
  done
  echo "e2e_wait_app_count: ${#pids[@]} processes, not $want" >&2
  return 1
}

# e2e_archive_root <dir>: unpacks the archive that the package file carries
# into <dir>, as the payload header would, without running anything.
e2e_archive_root() {
  local dir=$1 payload="$BATS_TEST_TMPDIR/payload.bin" start
  mkdir -p -- "$dir"
  objcopy --dump-section ".payload=$payload" "$PACKAGE_BUILT" "$BATS_TEST_TMPDIR/launcher.copy"
  start=$(sed -n 's/^readonly ARCHIVE_LINE=\([0-9][0-9]*\)$/\1/p;T;q' "$payload")
  tail -n "+$start" -- "$payload" | tar xjf - -C "$dir"
  rm -f -- "$payload" "$BATS_TEST_TMPDIR/launcher.copy"
}

# e2e_expected_log <home> <archive app dir>: prints the install log that a
# first install into <home> writes: the application directory, the log, then
# the record of the desktop's places that install keeps for the uninstall,
# every entry of the archive's application directory as `ls -A` lists it, the
# contents of a directory right after its line.
e2e_expected_log() {
  local home=$1 src=$2 real
  real=$(readlink -f -- "$home")/$APP_NAME
  printf '%s\n' "$real" "$real/install.log" "$real/desktop-files.before"
  e2e_expected_entries "$src" "$real"
}

# e2e_expected_entries <src dir> <dest dir>: the log lines of copying the
# entries of <src dir> into <dest dir>, depth first.
e2e_expected_entries() {
  local src=$1 dest=$2 name
  while IFS= read -r name; do
    printf '%s\n' "$dest/$name"
    if [[ -d $src/$name ]]; then
      e2e_expected_entries "$src/$name" "$dest/$name"
    fi
  done < <(ls -A -- "$src")
}

# e2e_snapshot <dir>: prints every path below <dir>, relative and sorted, with
# its kind (d, f, l).
e2e_snapshot() {
  find "$1" -mindepth 1 -printf '%y %P\n' | LC_ALL=C sort
}

# e2e_damage_payload <package> <count> [at]: overwrites <count> bytes of the
# package's .payload section with X, from its byte <at> (default: the
# middle), as a broken download would.
e2e_damage_payload() {
  local package=$1 count=$2 at=${3:-} size offset
  read -r size offset < <(objdump -h -- "$package" | awk '$2 == ".payload" { print $3, $6 }')
  [[ -n $offset ]] || return 1
  [[ -n $at ]] || at=$((16#$size / 2))
  head -c "$count" /dev/zero | tr '\0' X |
    dd of="$package" bs=1 seek=$((16#$offset + at)) conv=notrunc status=none
}

# e2e_redigest <package>: writes the digest of the payload as it now stands
# into .payload.sha256, as a package assembled from a broken archive carries.
e2e_redigest() {
  local package=$1 payload=$BATS_TEST_TMPDIR/redigest.payload sum
  objcopy --dump-section ".payload=$payload" "$package" "$BATS_TEST_TMPDIR/redigest.copy"
  sum=$(sha256sum <"$payload")
  tr a-f A-F <<<"${sum%% *}" | basenc --base16 -d >"$payload.sha256"
  objcopy --update-section ".payload.sha256=$payload.sha256" "$package"
  rm -f -- "$payload" "$payload.sha256" "$BATS_TEST_TMPDIR/redigest.copy"
}

# e2e_require_small_fs: skips the test where an ordinary user may not make
# user namespaces (a container's seccomp profile, a hardened kernel), which
# tests/lib/small-fs needs to mount a file system that fills up.
e2e_require_small_fs() {
  local probe=$BATS_TEST_TMPDIR/small-fs-probe status=0
  mkdir -p -- "$probe"
  "$KORVEL_SOURCE_DIR/tests/lib/small-fs" 64k "$probe" true 2>/dev/null || status=$?
  ((status != 125)) || skip "no user namespaces for tests/lib/small-fs here"
}

# e2e_run_on_small_fs <size> <dir> <package> <tmpdir> <report dir>: runs the
# package as e2e_run_package does, but with a tmpfs of <size> on <dir> (see
# tests/lib/small-fs). The mount lives only as long as the run, so what is
# left there is written to <report dir> before it goes: `tmp`, the entries
# left in <tmpdir>; `found` and `listed`, sorted, every path below
# ~/Korvel and every line of its install.log.
e2e_run_on_small_fs() {
  local size=$1 dir=$2 package=$3 tmpdir=$4 report=$5
  mkdir -p -- "$tmpdir" "$report"
  # shellcheck disable=SC2016 # the inner shell expands its own arguments
  run --separate-stderr "$KORVEL_SOURCE_DIR/tests/lib/small-fs" "$size" "$dir" bash -c '
    package=$1 tmpdir=$2 report=$3 status=0
    env -C "$(dirname -- "$package")" TMPDIR="$tmpdir" timeout 300 "./$(basename -- "$package")" || status=$?
    ls -A -- "$tmpdir" >"$report/tmp"
    find "$HOME/Korvel" -mindepth 1 2>/dev/null | LC_ALL=C sort >"$report/found"
    LC_ALL=C sort -- "$HOME/Korvel/install.log" >"$report/listed" 2>/dev/null
    exit "$status"
  ' _ "$package" "$tmpdir" "$report"
}

# e2e_hold_stub <stubs dir> <command> <pattern> [shell line]: puts a stand-in
# for <command> into <stubs dir>, to be put first on PATH. The first call
# whose arguments, joined by blanks, match the glob <pattern> runs the shell
# line (with the call's arguments), writes <stubs dir>/ready and waits until a
# line is written to the fifo <stubs dir>/release; then, like every other
# call, it runs the real command. A signal ends the waiting stand-in.
e2e_hold_stub() {
  local stubs=$1 name=$2 pattern=$3 line=${4:-:} real
  real=$(command -v -- "$name") || return 1
  mkdir -p -- "$stubs"
  [[ -p $stubs/release ]] || mkfifo -- "$stubs/release"
  {
    printf '#!/bin/bash\n'
    # Blanks escaped: the pattern stays one word and keeps its glob.
    printf 'if [[ $* == %s && ! -e %q ]]; then\n' "${pattern// /\\ }" "$stubs/ready"
    printf '  %s\n' "$line"
    printf '  : >%q\n' "$stubs/ready"
    printf '  read -r _ <%q\n' "$stubs/release"
    printf 'fi\n'
    printf 'exec %q "$@"\n' "$real"
  } >"$stubs/$name"
  chmod 0755 -- "$stubs/$name"
}

# e2e_release_stub <stubs dir>: lets the waiting stand-in go on (within 10 s).
e2e_release_stub() {
  timeout 10 bash -c 'echo go >"$1"' _ "$1/release"
}

# e2e_start_package <package> <tmpdir> <out> [ARG...]: starts the package in
# the background as the leader of a process group of its own, as a shell
# starts a job in a terminal, with the stand-ins of $STUBS first on PATH and
# its output in <out>.stdout and <out>.stderr. Prints nothing; sets
# LAUNCHER_PID, which is also the process group's id.
e2e_start_package() {
  local package=$1 tmpdir=$2 out=$3
  shift 3
  mkdir -p -- "$tmpdir"
  set -m
  env -C "$(dirname -- "$package")" TMPDIR="$tmpdir" PATH="${STUBS:+$STUBS:}$PATH" \
    "./$(basename -- "$package")" "$@" >"$out.stdout" 2>"$out.stderr" 3>&- &
  # shellcheck disable=SC2034 # read by the suites that load this file
  LAUNCHER_PID=$!
  set +m
}

# e2e_wait_launcher <pid>: waits up to 60 s for the started package to end
# and sets LAUNCHER_STATUS to its exit status; fails when it does not end.
# Not through bats' run: only this shell can collect its own child.
e2e_wait_launcher() {
  local pid=$1
  LAUNCHER_STATUS=""
  if ! wait_for 600 e2e_exited "$pid"; then
    echo "e2e_wait_launcher: $pid still runs" >&2
    return 1
  fi
  LAUNCHER_STATUS=0
  # shellcheck disable=SC2034 # read by the suites that load this file
  wait "$pid" || LAUNCHER_STATUS=$?
}

# e2e_exited <pid>: succeeds once the child has ended (it stays a zombie
# until it is waited for).
e2e_exited() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  [[ ${stat##*) } == Z* ]]
}

# e2e_assert_clean_install <archive root>: the application directory holds
# exactly what its install.log lists, and the log is that of a first install,
# starting with the directory itself.
e2e_assert_clean_install() {
  local expected
  expected=$(e2e_expected_log "$HOME" "$1/$APP_NAME")
  run cat "$HOME/$APP_NAME/install.log"
  assert_output "$expected"
  run bash -c 'cd "$1" && find "$PWD" -mindepth 0 | sort' _ "$(readlink -f "$HOME/$APP_NAME")"
  assert_output "$(sort <<<"$expected")"
}

# e2e_on_terminal <output file> <command> [arg...]: runs the command on a real
# pseudo-terminal of its own (util-linux script), as a user at a terminal
# starts it, standard error included; what the terminal showed, carriage
# returns and all, goes to <output file>. Bounded to 300 s; the status is
# the command's.
e2e_on_terminal() {
  local out=$1 command
  shift
  printf -v command '%q ' "$@"
  timeout 300 script -qec "$command" /dev/null </dev/null >"$out"
}

# e2e_terminal_lines <output file>: prints what the terminal showed as its
# last state of each line: a carriage return starts the line anew, as an
# updating progress line does on the screen, and ESC [ K clears the rest of
# it.
e2e_terminal_lines() {
  local line
  while IFS= read -r line || [[ -n $line ]]; do
    line=${line%$'\r'}
    line=${line##*$'\r'}
    printf '%s\n' "${line//$'\e[K'/}"
  done <"$1"
}

# e2e_launch_action <entry> <action>: launches the menu entry's desktop action
# as a menu does, through GIO (Gio.DesktopAppInfo.launch_action), which reads
# its Exec= and starts the program without a terminal, standard error going
# to $BATS_TEST_TMPDIR/action.stderr. Fails when the entry has no such action.
e2e_launch_action() {
  /usr/bin/python3 - "$1" "$2" 2>"$BATS_TEST_TMPDIR/action.stderr" <<'PY'
import sys
import gi
gi.require_version("Gio", "2.0")
from gi.repository import Gio

info = Gio.DesktopAppInfo.new_from_filename(sys.argv[1])
if info is None or sys.argv[2] not in info.list_actions():
    sys.exit("no action %s in %s" % (sys.argv[2], sys.argv[1]))
print(info.get_action_name(sys.argv[2]))
info.launch_action(sys.argv[2], None)
PY
}

# e2e_header_value <package> <name>: prints the value of the payload
# header's line "readonly NAME=VALUE" (ARCHIVE_LINE, KORVEL_VERSION,
# UNPACKED_SIZE).
e2e_header_value() {
  local payload="$BATS_TEST_TMPDIR/header-value.bin"
  objcopy --dump-section ".payload=$payload" "$1" "$BATS_TEST_TMPDIR/header-value.copy"
  sed -n "s/^readonly $2=\\(.*\\)\$/\\1/p;T;q" "$payload"
  rm -f -- "$payload" "$BATS_TEST_TMPDIR/header-value.copy"
}

# e2e_payload_size <package>: prints the size of the package's .payload
# section in bytes.
e2e_payload_size() {
  local size
  size=$(objdump -h -- "$1" | awk '$2 == ".payload" { print $3 }')
  printf '%d\n' "0x$size"
}
