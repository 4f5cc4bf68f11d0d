#!/usr/bin/env bats
# One set of rules for every notification, whoever sends it: the payload
# header as assembly makes it (the library's module joined in, for it runs
# before the archive is unpacked), the library's reportNotification and
# ReportFailure, and the launcher, through the built package with a
# temporary directory it cannot use. The same texts and icons go through
# each, and what the test desktop's notification service receives must be
# one and the same call, as the rules give it: a failure (urgency 2) stays
# (expiry 0, no transient hint), progress and success are transient with
# expiry -1; a control character or a byte that is not UTF-8 shows as
# U+FFFD, one for each; the icon is named where it is a file and its path
# shows as it is. Each notification of the
# scripts closes the one before it (KORVEL_NOTIFICATION) and comes as a new
# one, never as a replacement: a replacement of a notification that the
# desktop has ended already shows no popup on KDE Plasma.
# shellcheck disable=SC2154 # bats' run sets status and output

load '../lib/common'
load '../standin-desktop/desktop'
load 'e2e'
load '../lib/session-bus'

setup() {
  e2e_require_package
  standin_start --notifications --no-unity --no-compiz --no-firefox
  PACKAGE=$(e2e_package "$BATS_TEST_TMPDIR/Downloads" Korvel_installer_tok.lin)
  unset KORVEL_NOTIFICATION
  NOWHERE=$BATS_TEST_TMPDIR/missing
  HEADER=$BATS_TEST_TMPDIR/header
  "$KORVEL_SOURCE_DIR/package/assemble" --header-only "$HEADER"
  ICON=icons/hicolor/128x128/apps/Brenmoor.png
  R=$'\xef\xbf\xbd'
}

teardown() {
  [[ -z ${IDLE_MONITOR_PID-} ]] || kill "$IDLE_MONITOR_PID" 2>/dev/null || true
  standin_stop
}

# notified_by <sender> <urgency> <home> <data-home> <name>: has the sender
# (header, library or launcher) tell of the temporary directory NOWHERE/NAME
# that cannot be used, as the launcher does, with the given urgency (the
# launcher only as a failure), and prints every call the service received
# for it: one, where the rules hold.
notified_by() {
  local sender=$1 urgency=$2 home=$3 data=$4 name=$5 before
  local reason="the temporary directory $NOWHERE/$name cannot be used (No such file or directory)"
  before=$(standin_notifications | wc -l)
  case $sender in
    header)
      # The header's definitions, without its call of main.
      # shellcheck disable=SC2016 # the inner shell expands its own arguments
      HOME=$home XDG_DATA_HOME=$data bash -c 'source <(sed "/^main \"\$@\"$/,\$d" -- "$1")
        if (($3 == 2)); then ReportFailure "$2"; else reportNotification "Korvel could not be installed: $2" "$3"; fi' \
        _ "$HEADER" "$reason" "$urgency"
      ;;
    library)
      # shellcheck disable=SC2016 # the inner shell expands its own arguments
      HOME=$home XDG_DATA_HOME=$data bash -c 'source "$1"
        if (($3 == 2)); then ReportFailure "$2"; else reportNotification "Korvel could not be installed: $2" "$3"; fi' \
        _ "$KORVEL_SOURCE_DIR/package/archive/Korvel/extra-funcs" "$reason" "$urgency"
      ;;
    launcher)
      HOME=$home XDG_DATA_HOME=$data TMPDIR=$NOWHERE/$name timeout 60 "$PACKAGE"
      ;;
  esac 2>/dev/null
  standin_notifications | tail -n +$((before + 1))
}

# call <urgency> <icon> <name>: the one call the rules give for NOWHERE/NAME
# shown as <name>, as the service logs it.
call() {
  local hints='{"urgency": 2, "desktop-entry": "Korvel"} 0'
  [[ $1 == 2 ]] || hints="{\"urgency\": $1, \"desktop-entry\": \"Korvel\", \"transient\": True} -1"
  printf 'Notify "Korvel" 0 "%s" "Korvel could not be installed: the temporary directory %s cannot be used (No such file or directory)" "" [] %s\n' \
    "$2" "$NOWHERE/$3" "$hints"
}

@test "every sender shows a text alike: quotes and backslashes as they are, control characters and bytes that are not UTF-8 as U+FFFD" {
  local -a names shown
  # Each case: a directory name, and the name as the notification shows it.
  names+=("plain");                                     shown+=("plain")
  names+=("a \"quoted\" \\ it's \\u0041 \\\" %s \$HOME"); shown+=("${names[-1]}")
  names+=($'tab\there new\nline cr\r esc\x1b[31m del\x7f c1\xc2\x9b bell\a')
  shown+=("tab${R}here new${R}line cr${R} esc${R}[31m del${R} c1${R} bell${R}")
  names+=($'caf\xe9 cut\xe2\x82 long\xc0\xaf sur\xed\xa0\x80 big\xf4\x90\x80\x80 end\xc3')
  shown+=("caf$R cut$R$R long$R$R sur$R$R$R big$R$R$R$R end$R")
  names+=($'caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 nbsp\xc2\xa0 \xef\xbf\xbd')
  shown+=("${names[-1]}")
  local i sender urgency locale
  for i in "${!names[@]}"; do
    for urgency in 2 1; do
      for sender in header library launcher; do
        [[ $urgency == 2 || $sender != launcher ]] || continue
        for locale in C.UTF-8 C; do
          echo "case $i, urgency $urgency, $sender, $locale"
          LC_ALL=$locale run notified_by "$sender" "$urgency" "$HOME" "$BATS_TEST_TMPDIR/no-icon" "${names[i]}"
          assert_output "$(call "$urgency" "" "${shown[i]}")"
          # The launcher reads no locale.
          [[ $sender != launcher ]] || break
        done
      done
    done
  done
}

@test "the scripts close the notification before theirs and show a new one; the launcher has none before it" {
  local sender previous urgency
  # Each case: the id in KORVEL_NOTIFICATION ("" for none; not a number is
  # none to the library), the sender, and the calls before the new one.
  local -a rows=(
    "|header|" "|library|" "|launcher|"
    "5|header|CloseNotification 5" "5|library|CloseNotification 5" "5|launcher|"
    "x|library|"
  )
  local row expected
  for row in "${rows[@]}"; do
    IFS='|' read -r previous sender expected <<<"$row"
    for urgency in 2 1; do
      [[ $urgency == 2 || $sender != launcher ]] || continue
      echo "case $row, urgency $urgency"
      KORVEL_NOTIFICATION=$previous run notified_by "$sender" "$urgency" "$HOME" "$BATS_TEST_TMPDIR/no-icon" plain
      assert_output "${expected:+$expected$'\n'}$(call "$urgency" "" plain)"
    done
  done
}

@test "every sender names the installed icon alike: where it is a file whose path shows as it is" {
  local home=$BATS_TEST_TMPDIR/home data expected row sender urgency
  mkdir -p -- "$home/.local/share/${ICON%/*}"
  : >"$home/.local/share/$ICON"
  # Each case: the data home, and the icon named ("-" for none).
  local -a rows=(
    "$BATS_TEST_TMPDIR/data|$BATS_TEST_TMPDIR/data/$ICON"
    "$BATS_TEST_TMPDIR/d\"a\\t'a|$BATS_TEST_TMPDIR/d\"a\\t'a/$ICON"
    "$BATS_TEST_TMPDIR/caf"$'\xc3\xa9'"|$BATS_TEST_TMPDIR/caf"$'\xc3\xa9'"/$ICON"
    "|$home/.local/share/$ICON"
    "$BATS_TEST_TMPDIR/no-icon|-"
    "$BATS_TEST_TMPDIR/caf"$'\xe9'"|-"
    "$BATS_TEST_TMPDIR/tab"$'\t'"bed|-"
    "$BATS_TEST_TMPDIR/a-directory|-"
  )
  for row in "${rows[@]}"; do
    data=${row%|*}
    expected=${row##*|}
    if [[ -n $data && $data != */no-icon ]]; then
      mkdir -p -- "$data/${ICON%/*}"
      if [[ $data == */a-directory ]]; then mkdir -- "$data/$ICON"; else : >"$data/$ICON"; fi
    fi
    [[ $expected != - ]] || expected=""
    for urgency in 2 1; do
      for sender in header library launcher; do
        [[ $urgency == 2 || $sender != launcher ]] || continue
        echo "case $data, urgency $urgency, $sender"
        run notified_by "$sender" "$urgency" "$home" "$data" plain
        assert_output "$(call "$urgency" "$expected" plain)"
      done
    done
  done
}

# sender_pid: the process that owns the name of the newest notification's
# sender; nothing when none does.
sender_pid() {
  session_bus_owner_pid org.korvel.Installer.Notification
}

# notifications_as_gnome_shell: the stand-in notification service answers as
# GNOME Shell's does: its name, and its own reason for a closing by call.
notifications_as_gnome_shell() {
  gdbus call --session --dest org.freedesktop.Notifications --object-path /org/freedesktop/Notifications \
    --method org.freedesktop.DBus.Mock.AddMethod org.freedesktop.Notifications GetServerInformation '' ssss \
    'ret = ("gnome-shell", "GNOME", "48.7", "1.2")' >/dev/null
  gdbus call --session --dest org.freedesktop.Notifications --object-path /org/freedesktop/Notifications \
    --method org.freedesktop.DBus.Mock.AddMethod org.freedesktop.Notifications CloseNotification u '' \
    'self.EmitSignal("", "NotificationClosed", "uu", [args[0], 3])' >/dev/null
}

# idle_for <milliseconds>: how long the stand-in of GNOME Shell's idle
# monitor says the user has been idle, from here on.
idle_for() {
  gdbus call --session --dest org.gnome.Mutter.IdleMonitor --object-path /org/gnome/Mutter/IdleMonitor/Core \
    --method org.freedesktop.DBus.Mock.AddMethod org.gnome.Mutter.IdleMonitor GetIdletime '' t "ret = $1" >/dev/null
}

@test "where the launcher runs, the scripts send through it, and its sender stays on the bus until the notification is closed, the next takes over or the bus ends" {
  local first first_id second third
  # shellcheck disable=SC2016 # the inner shell expands its own arguments
  KORVEL_LAUNCHER=$PACKAGE HOME=$BATS_TEST_TMPDIR/no-icon bash -c 'source <(sed "/^main \"\$@\"$/,\$d" -- "$1")
    reportNotification "Installing Korvel..." 1; printf "%s\n" "$KORVEL_NOTIFICATION" >"$2"' \
    _ "$HEADER" "$BATS_TEST_TMPDIR/id" 2>/dev/null
  run standin_notifications
  assert_output 'Notify "Korvel" 0 "" "Installing Korvel..." "" [] {"urgency": 1, "desktop-entry": "Korvel", "transient": True} -1'
  first=$(sender_pid) first_id=$(<"$BATS_TEST_TMPDIR/id")
  [[ -n $first ]] || fail "no sender stays on the bus"
  # Away from the caller's session, so that the end of the install's process
  # group or terminal does not take it.
  assert_not_equal "$(ps -o sid= -p "$first" | tr -d ' ')" "$(ps -o sid= -p $$ | tr -d ' ')"
  # It runs from a copy in memory, not from the download, which can be
  # written again meanwhile.
  cp -- "$PACKAGE" "$BATS_TEST_TMPDIR/copy.lin"
  run cp -- "$BATS_TEST_TMPDIR/copy.lin" "$PACKAGE"
  assert_success

  # The outcome closes it: its sender leaves, the outcome's stays.
  # shellcheck disable=SC2016 # the inner shell expands its own arguments
  KORVEL_LAUNCHER=$PACKAGE KORVEL_NOTIFICATION=$first_id HOME=$BATS_TEST_TMPDIR/no-icon \
    bash -c 'source "$1"; ReportFailure "no space left in /tmp"' \
    _ "$KORVEL_SOURCE_DIR/package/archive/Korvel/extra-funcs" 2>/dev/null
  run standin_notifications
  assert_line --index 1 "CloseNotification $first_id"
  assert_line --index 2 'Notify "Korvel" 0 "" "Korvel could not be installed: no space left in /tmp" "" [] {"urgency": 2, "desktop-entry": "Korvel"} 0'
  wait_for 50 session_proc_gone "$first" || fail "the progress notification's sender stays after it was closed"
  second=$(sender_pid)
  [[ -n $second && $second != "$first" ]] || fail "the failure's sender left the bus"
  sleep 1
  session_proc_alive "$second" || fail "the failure's sender left while its notification is up"

  # The next run's first notification, a failure of the launcher's own,
  # takes over: the earlier failure's sender leaves.
  HOME=$BATS_TEST_TMPDIR/no-icon TMPDIR=$NOWHERE timeout 60 "$PACKAGE" 2>/dev/null || :
  wait_for 50 session_proc_gone "$second" || fail "the earlier failure's sender stays after the next run's"
  third=$(sender_pid)
  [[ -n $third && $third != "$second" ]] || fail "the launcher's failure has no sender on the bus"

  # The user dismisses it: its sender leaves.
  gdbus call --session --dest org.freedesktop.Notifications --object-path /org/freedesktop/Notifications \
    --method org.freedesktop.Notifications.CloseNotification 3 >/dev/null
  wait_for 50 session_proc_gone "$third" || fail "the failure's sender stays after it was dismissed"

  # The session ends with one up.
  HOME=$BATS_TEST_TMPDIR/no-icon TMPDIR=$NOWHERE timeout 60 "$PACKAGE" 2>/dev/null || :
  third=$(sender_pid)
  [[ -n $third ]] || fail "the launcher's failure has no sender on the bus"
  standin_stop
  wait_for 50 session_proc_gone "$third" || fail "the sender stays after the session bus ended"
}

# progress_hints <share>: the progress notification's hints and expiry: it
# stays until the outcome closes it.
progress_hints() {
  printf '{"urgency": 1, "desktop-entry": "Korvel", "value": %s} 0' "$1"
}

# progress_run <script>: runs the script in a shell with the header's
# definitions, where the launcher sends (the package), in the background;
# sets RUN_PID.
progress_run() {
  # shellcheck disable=SC2016 # the inner shell expands its own arguments
  KORVEL_LAUNCHER=$PACKAGE HOME=$BATS_TEST_TMPDIR/no-icon bash -c 'source <(sed "/^main \"\$@\"$/,\$d" -- "$1")
    eval "$2"' _ "$HEADER" "$1" 2>/dev/null 3>&- &
  RUN_PID=$!
}

# holder_pid: the progress notification's holder, by its name.
holder_pid() {
  pgrep -u "$(id -u)" -x korvel-notifica | head -n 1
}

@test "where the launcher sends, the progress notification has no expiry and its share done, updated in place a few times a second, until the outcome" {
  local -a calls times
  local holder
  progress_run 'ReportProgressStart "Installing Korvel..."
    for share in {0..100}; do ReportProgress "$share" "Unpacking Korvel..."; sleep 0.01; done
    sleep 1; ReportSuccess
    until [[ -e $BATS_TEST_TMPDIR/checked ]]; do sleep 0.05; done'
  wait_for 100 eval 'standin_notifications | grep -q "Korvel is installed"' || fail "no outcome: $(standin_notifications)"
  # Handed over, the progress holder has left the bus at once, though it
  # reads its writers' stream to its end: no other copy of its connection
  # keeps it there, and keeps the next sender waiting for it to leave.
  holder=$(progress_holders | head -n 1)
  [[ -n $holder ]] || fail "the progress holder ended before its writers"
  run find "/proc/$holder/fd" -lname 'socket:*'
  assert_success
  assert_output ""
  : >"$BATS_TEST_TMPDIR/checked"
  wait "$RUN_PID"
  mapfile -t calls < <(standin_notifications)
  assert_equal "${calls[0]}" "Notify \"Korvel\" 0 \"\" \"Installing Korvel...\" \"\" [] $(progress_hints 0)"
  # Its holder closes it as the outcome's sender takes over, then that
  # sender does, as it would where the launcher had gone meanwhile.
  assert_equal "${calls[-3]}" "CloseNotification 1"
  assert_equal "${calls[-2]}" "CloseNotification 1"
  assert_equal "${calls[-1]}" 'Notify "Korvel" 0 "" "Korvel is installed" "" [] {"urgency": 1, "desktop-entry": "Korvel", "transient": True} -1'
  # Between them the updates of notification 1, the newest share last.
  local i value last=-1 count=$((${#calls[@]} - 4))
  ((count >= 2)) || fail "only $count updates: ${calls[*]}"
  for ((i = 1; i <= count; i++)); do
    [[ ${calls[i]} =~ ^Notify\ \"Korvel\"\ 1\ \"\"\ \"Installing\ Korvel...\"\ \"Unpacking\ Korvel...\ ([0-9]+)%\"\ \[\]\ (.*)$ ]] ||
      fail "not an update in place: ${calls[i]}"
    value=${BASH_REMATCH[1]}
    assert_equal "${BASH_REMATCH[2]}" "$(progress_hints "$value")"
    ((value > last)) || fail "the share went back: ${calls[*]}"
    last=$value
  done
  assert_equal "$last" 100
  # A quarter of a second apart at least (the service's clock).
  mapfile -t times < <(sed -n 's/^\([0-9.]*\) Notify "Korvel" 1 .*/\1/p' -- "$KORVEL_STANDIN_ROOT/state/notification-calls.log")
  for ((i = 1; i < ${#times[@]}; i++)); do
    awk -v a="${times[i - 1]}" -v b="${times[i]}" 'BEGIN { exit !(b - a >= 0.2) }' ||
      fail "updates ${times[i - 1]} and ${times[i]} too close"
  done
}

# notified_value <share>: succeeds once the service has been sent an update
# of the progress notification with that share.
notified_value() {
  standin_notifications | grep -q "\"value\": $1} 0\$"
}

# progress_holders: the pids of this user's progress holders and senders.
progress_holders() {
  pgrep -u "$(id -u)" -f '^korvel-notification-(holder [0-9]+ progress|sender [0-9]+ [0-9] .* progress$)'
}

@test "a progress notification that the user dismissed is never updated again; one the server let expire comes back as a new one; each is closed when its writers end" {
  local row reason expected
  # Each case: the reason of NotificationClosed (the server's own signal),
  # and the calls after it.
  local -a rows=(
    "2|"
    "3|"
    "1|Notify \"Korvel\" 0 \"\" \"Installing Korvel...\" \"Unpacking Korvel... 50%\" [] $(progress_hints 50)
CloseNotification 2"
  )
  for row in "${rows[@]}"; do
    reason=${row%%|*} expected=${row#*|}
    echo "case reason $reason"
    standin_stop
    standin_start --root "$BATS_TEST_TMPDIR/desktop-$reason" --notifications --no-unity --no-compiz --no-firefox
    progress_run 'ReportProgressStart "Installing Korvel..."; ReportProgress 10 "Unpacking Korvel..."
      until [[ -e $BATS_TEST_TMPDIR/closed-'"$reason"' ]]; do sleep 0.05; done
      ReportProgress 50 "Unpacking Korvel..."; sleep 1'
    wait_for 50 notified_value 10 || fail "no update: $(standin_notifications)"
    gdbus call --session --dest org.freedesktop.Notifications --object-path /org/freedesktop/Notifications \
      --method org.freedesktop.DBus.Mock.EmitSignal org.freedesktop.Notifications NotificationClosed uu \
      "[<uint32 1>, <uint32 $reason>]" >/dev/null
    : >"$BATS_TEST_TMPDIR/closed-$reason"
    wait "$RUN_PID"
    wait_for 50 test -z "$(progress_holders)" || fail "the holder stays after its writers have ended"
    run eval "standin_notifications | tail -n +3"
    assert_output "$expected"
  done
}

@test "an install killed with SIGKILL, launcher, header and install alike, leaves no progress notification up and no holder" {
  local stubs=$BATS_TEST_TMPDIR/stubs install_pid
  # Held at the fonts' cache update, after the copy.
  e2e_hold_stub "$stubs" fc-cache '*'
  STUBS=$stubs e2e_start_package "$PACKAGE" "$BATS_TEST_TMPDIR/tmp" "$BATS_TEST_TMPDIR/held"
  wait_for 600 test -e "$stubs/ready" || fail "the install never reached fc-cache"
  install_pid=$(pgrep -o -u "$(id -u)" -f "^/bin/bash $BATS_TEST_TMPDIR/tmp/.*/install")
  [[ -n $(progress_holders) ]] || fail "no holder while the install runs"
  kill -KILL -- "-$LAUNCHER_PID" "-$install_pid"
  wait_for 100 test -z "$(progress_holders)" || fail "the holder stays after the install was killed"
  run standin_notifications
  assert_line --index 0 "Notify \"Korvel\" 0 \"\" \"Installing Korvel...\" \"\" [] $(progress_hints 0)"
  assert_line --index -1 "CloseNotification 1"
  refute_output --partial "Korvel is installed"
}

@test "a server that draws the value hint in place of the text (xfce4-notifyd) gets the share in the text alone" {
  gdbus call --session --dest org.freedesktop.Notifications --object-path /org/freedesktop/Notifications \
    --method org.freedesktop.DBus.Mock.AddMethod org.freedesktop.Notifications GetServerInformation '' ssss \
    'ret = ("Xfce Notify Daemon", "Xfce", "0.8.2", "1.2")' >/dev/null
  progress_run 'ReportProgressStart "Installing Korvel..."; ReportProgress 30 "Copying Korvel to ~/Korvel..."; sleep 1'
  wait "$RUN_PID"
  wait_for 50 test -z "$(progress_holders)" || fail "the holder stays after its writers have ended"
  run standin_notifications
  assert_output - <<'EOF'
Notify "Korvel" 0 "" "Installing Korvel..." "" [] {"urgency": 1, "desktop-entry": "Korvel"} 0
Notify "Korvel" 1 "" "Installing Korvel..." "Copying Korvel to ~/Korvel... 30%" [] {"urgency": 1, "desktop-entry": "Korvel"} 0
CloseNotification 1
EOF
}

@test "without a new share the holder updates the progress notification every 2 s, so that no server's own time for it runs out" {
  local -a updates
  progress_run 'ReportProgressStart "Installing Korvel..."; ReportProgress 40 "Copying Korvel to ~/Korvel..."; sleep 4.7'
  wait "$RUN_PID"
  mapfile -t updates < <(standin_notifications | grep '^Notify "Korvel" 1 ')
  # At a quarter of a second, then at about 2.25 s and 4.25 s.
  ((${#updates[@]} >= 2 && ${#updates[@]} <= 3)) || fail "${#updates[@]} updates: ${updates[*]}"
  local update
  for update in "${updates[@]}"; do
    assert_equal "$update" "Notify \"Korvel\" 1 \"\" \"Installing Korvel...\" \"Copying Korvel to ~/Korvel... 40%\" [] $(progress_hints 40)"
  done
}

@test "on GNOME Shell the holder of a notification of urgency 1 shows it anew every 6 s until it is closed; a failure's holder does not" {
  local holder
  local success='Notify "Korvel" 0 "" "Korvel is installed" "" [] {"urgency": 1, "desktop-entry": "Korvel", "transient": True} -1'
  local failure='Notify "Korvel" 0 "" "Korvel could not be installed: no space left in /tmp" "" [] {"urgency": 2, "desktop-entry": "Korvel"} 0'
  notifications_as_gnome_shell
  # shellcheck disable=SC2016 # the inner shell expands its own arguments
  KORVEL_LAUNCHER=$PACKAGE HOME=$BATS_TEST_TMPDIR/no-icon bash -c 'source <(sed "/^main \"\$@\"$/,\$d" -- "$1")
    ReportSuccess' _ "$HEADER" 2>/dev/null
  wait_for 100 eval '(($(standin_notifications | wc -l) >= 3))' || fail "not shown anew: $(standin_notifications)"
  run standin_notifications
  assert_output - <<<"$success
CloseNotification 1
$success"
  # The shell let the new one go with its banner: its holder leaves.
  holder=$(sender_pid)
  [[ -n $holder ]] || fail "no holder stays for the notification shown anew"
  gdbus call --session --dest org.freedesktop.Notifications --object-path /org/freedesktop/Notifications \
    --method org.freedesktop.DBus.Mock.EmitSignal org.freedesktop.Notifications NotificationClosed uu \
    "[<uint32 2>, <uint32 1>]" >/dev/null
  wait_for 50 session_proc_gone "$holder" || fail "the holder stays after its notification was closed"

  # shellcheck disable=SC2016 # the inner shell expands its own arguments
  KORVEL_LAUNCHER=$PACKAGE HOME=$BATS_TEST_TMPDIR/no-icon bash -c 'source "$1"; ReportFailure "no space left in /tmp"' \
    _ "$KORVEL_SOURCE_DIR/package/archive/Korvel/extra-funcs" 2>/dev/null
  sleep 7
  run eval "standin_notifications | tail -n +4"
  assert_output "$failure"
  [[ -n $(sender_pid) ]] || fail "the failure's holder left while it is up"
}

@test "on GNOME Shell with its idle monitor the holder shows a notification anew only once the user has been active" {
  local success='Notify "Korvel" 0 "" "Korvel is installed" "" [] {"urgency": 1, "desktop-entry": "Korvel", "transient": True} -1'
  notifications_as_gnome_shell
  /usr/bin/python3 -m dbusmock --session org.gnome.Mutter.IdleMonitor /org/gnome/Mutter/IdleMonitor/Core \
    org.gnome.Mutter.IdleMonitor </dev/null >/dev/null 2>&1 3>&- &
  IDLE_MONITOR_PID=$!
  gdbus wait --session --timeout 20 org.gnome.Mutter.IdleMonitor >/dev/null || fail "no idle monitor"
  idle_for 3600000
  # shellcheck disable=SC2016 # the inner shell expands its own arguments
  KORVEL_LAUNCHER=$PACKAGE HOME=$BATS_TEST_TMPDIR/no-icon bash -c 'source <(sed "/^main \"\$@\"$/,\$d" -- "$1")
    ReportSuccess' _ "$HEADER" 2>/dev/null
  sleep 8
  run standin_notifications
  assert_output "$success"
  idle_for 0
  wait_for 100 eval '(($(standin_notifications | wc -l) >= 3))' || fail "not shown anew: $(standin_notifications)"
  run standin_notifications
  assert_output - <<<"$success
CloseNotification 1
$success"
}
