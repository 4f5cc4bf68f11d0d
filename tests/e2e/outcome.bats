#!/usr/bin/env bats
# What the user learns of the outcome, from the built package file: the
# launcher's status, one line that names a failure on standard error, and,
# when no terminal shows that, desktop notifications. The failures are those
# of real downloads and machines: a damaged payload, a temporary directory
# and a home on a file system that fills up. Nothing may be left behind that
# the uninstaller would not find.
# shellcheck disable=SC2154 # bats' run sets status, output, lines and stderr

load '../lib/common'
load '../standin-desktop/desktop'
load 'e2e'

setup() {
  e2e_require_package
  DOWNLOADS=$BATS_TEST_TMPDIR/Downloads
  RUN_TMP=$BATS_TEST_TMPDIR/tmp
  REPORT=$BATS_TEST_TMPDIR/report
  standin_start --notifications --no-firefox
  PACKAGE=$(e2e_package "$DOWNLOADS" "Korvel_installer_tok.lin")
}

teardown() {
  e2e_stop_apps
  standin_stop
}

# assert_failure_line <reason>: the last line on standard error names it.
assert_failure_line() {
  local -a err
  mapfile -t err <<<"$stderr"
  assert_equal "${err[-1]}" "Korvel could not be installed: $1"
}

# notifications_shown: the calls the service received but the progress
# notification's updates in place, whose number depends on the pace of the
# run (notifications.bats holds them to their rules).
notifications_shown() {
  standin_notifications | grep -v '^Notify "Korvel" [1-9][0-9]* "[^"]*" "Installing Korvel\.\.\." '
}

# assert_notified <line>...: the notifications shown, in order.
assert_notified() {
  run notifications_shown
  assert_output "$(printf '%s\n' "$@")"
}

# The progress notification stays until the outcome comes: its holder closes
# it, then the outcome's sender does so again, which finds it closed; the
# success is transient: they leave no trace in the desktop's message list. A
# failure stays until dismissed.
STARTED='Notify "Korvel" 0 "" "Installing Korvel..." "" [] {"urgency": 1, "desktop-entry": "Korvel", "value": 0} 0'
FAILED_HINTS='{"urgency": 2, "desktop-entry": "Korvel"} 0'

# succeeded: the success notification, naming the icon the install registered.
succeeded() {
  printf 'Notify "Korvel" %s "%s" "Korvel is installed" "" [] %s\n' "$1" \
    "$XDG_DATA_HOME/icons/hicolor/128x128/apps/Brenmoor.png" '{"urgency": 1, "desktop-entry": "Korvel", "transient": True} -1'
}

@test "a clean install ends with 0, the banner alone and the notification without a terminal, the closing line on one" {
  # An id inherited from elsewhere is not the header's to replace.
  KORVEL_NOTIFICATION=77 e2e_run_package "$PACKAGE" "$RUN_TMP"
  assert_success
  assert_output "Installing Korvel..."
  assert_equal "$stderr" ""
  wait_app_records 1
  assert_notified "$STARTED" "CloseNotification 1" "CloseNotification 1" \
    "$(succeeded 0)"
  # The id stays with the installer; the application does not inherit it.
  e2e_wait_app_count 1
  run grep -c KORVEL_NOTIFICATION "/proc/$(e2e_app_pids)/environ"
  assert_output 0

  # The same package again, started from a terminal.
  run e2e_on_terminal "$BATS_TEST_TMPDIR/screen" env -C "$DOWNLOADS" TMPDIR="$RUN_TMP" "./${PACKAGE##*/}"
  assert_success
  run e2e_terminal_lines "$BATS_TEST_TMPDIR/screen"
  assert_output "$(printf '%s\n' "Installing Korvel..." \
    "Korvel is installed in ~/Korvel; to remove it, run ~/Korvel/uninstall")"
  wait_app_records 2
  assert_equal "$(notifications_shown | wc -l)" 4
  assert_equal "$(ls -A "$RUN_TMP")" ""
}

@test "a home that is not the user's, or a place others can write to: status 1, the one line, the same notification, nothing left" {
  local apps=$XDG_DATA_HOME/applications row line
  for row in home place; do
    mkdir -p -- "$apps"
    if [[ $row == home ]]; then
      # Root's directory as HOME, as a wrong environment leaves it.
      HOME=/usr e2e_run_package "$PACKAGE" "$RUN_TMP"
      line="Korvel installs for one user: run it as that user, without sudo"
    else
      chmod 0777 -- "$apps"
      e2e_run_package "$PACKAGE" "$RUN_TMP"
      chmod 0755 -- "$apps"
      line="Korvel could not be installed: ~/.local/share/applications is writable by every user"
    fi
    assert_equal "$row: $status" "$row: 1"
    assert_equal "$row: $stderr" "$row: $line"
    assert_equal "$(ls -A "$RUN_TMP")" ""
    assert_equal "$(ls -A "$apps")" ""
    refute [ -e "$HOME/Korvel" ]
    refute [ -e "$HOME/.korvel" ]
  done
  assert_notified "$STARTED" "CloseNotification 1" "CloseNotification 1" \
    'Notify "Korvel" 0 "" "Korvel installs for one user: run it as that user, without sudo" "" [] '"$FAILED_HINTS" \
    "$STARTED" "CloseNotification 3" "CloseNotification 3" \
    'Notify "Korvel" 0 "" "Korvel could not be installed: ~/.local/share/applications is writable by every user" "" [] '"$FAILED_HINTS"
}

# standing_notifications: prints the summaries that a message list like GNOME
# Shell's keeps after the calls the service received: a call with an id
# replaces that notification, one without gets the next id (as the service
# answers), a closed one goes, and a transient one is never kept.
standing_notifications() {
  local line id next=1
  local -A summary=() transient=() closed=()
  local -a order=()
  local call='^Notify "[^"]*" ([0-9]+) "[^"]*" "(.*)" "[^"]*" \[.*\] \{(.*)\} -?[0-9]+$'
  while IFS= read -r line; do
    if [[ $line =~ ^CloseNotification\ ([0-9]+)$ ]]; then
      closed[${BASH_REMATCH[1]}]=yes
      continue
    fi
    [[ $line =~ $call ]] || continue
    id=${BASH_REMATCH[1]}
    if ((id == 0)); then
      id=$next
      next=$((next + 1))
    fi
    [[ -n ${summary[$id]+set} ]] || order+=("$id")
    summary[$id]=${BASH_REMATCH[2]}
    transient[$id]=no
    [[ ${BASH_REMATCH[3]} != *'"transient": True'* ]] || transient[$id]=yes
  done < <(standin_notifications)
  for id in "${order[@]}"; do
    [[ ${transient[$id]} == yes || -n ${closed[$id]-} ]] || printf '%s\n' "${summary[$id]}"
  done
}

# notification_count_is <n>: succeeds once the service has received n calls
# (but the progress notification's updates).
notification_count_is() {
  [[ $(notifications_shown | wc -l) == "$1" ]]
}

@test "a notification service that hangs holds the install up only for a bounded time" {
  local service
  service=$(<"$KORVEL_STANDIN_ROOT/state/notifications.pid")
  kill -STOP "$service"
  e2e_run_package "$PACKAGE" "$RUN_TMP"
  kill -CONT "$service"
  assert_success
  assert_output "Installing Korvel..."
  assert_equal "$stderr" ""
  wait_app_records 1
}

# The service answers after the header gave up on it, so the outcome cannot
# close "Installing Korvel...": still only a failure may stay. Each case:
# whether the service hangs, and whether the download is damaged.
@test "of one run, only a failure stays in the message list, even when the service answered too late" {
  local case service hung damaged package
  for case in "no no" "yes no" "no yes" "yes yes"; do
    read -r hung damaged <<<"$case"
    standin_stop
    standin_start --root "$BATS_TEST_TMPDIR/desktop-$hung-$damaged" --notifications --no-firefox
    service=$(<"$KORVEL_STANDIN_ROOT/state/notifications.pid")
    package=$(e2e_package "$DOWNLOADS" "Korvel_installer_tok.lin")
    [[ $damaged == no ]] || { e2e_damage_payload "$package" 64 && e2e_redigest "$package"; }
    [[ $hung == no ]] || kill -STOP "$service"
    e2e_run_package "$package" "$RUN_TMP"
    [[ $hung == no ]] || kill -CONT "$service"
    # Notify, the holder's CloseNotification, the outcome's, and Notify;
    # without the first one's id, the header cannot close it, and its sender,
    # which waits for the late answer, does: Notify, Notify,
    # CloseNotification.
    if [[ $hung == no ]]; then
      assert wait_for 50 notification_count_is 4
    else
      assert wait_for 50 notification_count_is 3
    fi
    run standing_notifications
    if [[ $damaged == no ]]; then
      assert_output ""
    else
      assert_output "Korvel could not be installed: the archive is damaged"
    fi
    e2e_stop_apps
  done
}

@test "a package built from a damaged archive: bzip2's complaint and the reason, tar's status, nothing installed" {
  e2e_damage_payload "$PACKAGE" 64
  e2e_redigest "$PACKAGE"
  e2e_run_package "$PACKAGE" "$RUN_TMP"
  assert_failure 2
  assert_output "Installing Korvel..."
  [[ $stderr == *bzip2* ]]
  assert_failure_line "the archive is damaged"
  assert_equal "$(ls -A "$RUN_TMP")" ""
  refute [ -e "$HOME/Korvel" ]
  assert_notified "$STARTED" "CloseNotification 1" "CloseNotification 1" \
    'Notify "Korvel" 0 "" "Korvel could not be installed: the archive is damaged" "" [] '"$FAILED_HINTS"
}

# notified_failure <reason>: a failure notification of the launcher, which
# has shown no banner to replace.
notified_failure() {
  printf 'Notify "Korvel" 0 "" "Korvel could not be installed: %s" "" [] {"urgency": 2, "desktop-entry": "Korvel"} 0' "$1"
}

# assert_download_refused: the launcher refused a damaged download: status 1,
# its two lines, nothing run, nothing left.
assert_download_refused() {
  assert_failure 1
  assert_output ""
  assert_equal "$stderr" "$(printf '%s\n' "File corrupted..." \
    "Korvel could not be installed: the download is damaged or incomplete")"
  assert_equal "$(ls -A "$RUN_TMP")" ""
  refute [ -e "$HOME/Korvel" ]
}

# Each case: where the damage lies in the payload, and how many bytes.
@test "a damaged download, its header's text or its archive: the launcher's two lines, status 1, nothing run" {
  local damage at count notified=0
  for damage in "20 4" "middle 64"; do
    read -r at count <<<"$damage"
    PACKAGE=$(e2e_package "$DOWNLOADS" "Korvel_installer_tok.lin")
    # "Installing Korvel..." becomes "InXXXXling Korvel..." at byte 20.
    e2e_damage_payload "$PACKAGE" "$count" "${at#middle}"
    e2e_run_package "$PACKAGE" "$RUN_TMP"
    echo "case $damage"
    assert_download_refused
    notified=$((notified + 1))
    run standin_notifications
    assert_equal "${#lines[@]}" "$notified"
    assert_line --index -1 "$(notified_failure "the download is damaged or incomplete")"
  done
}

@test "a download cut short: the launcher's two lines, status 1, nothing run" {
  truncate -s 3000000 -- "$PACKAGE"
  e2e_run_package "$PACKAGE" "$RUN_TMP"
  assert_download_refused
  assert_notified "$(notified_failure "the download is damaged or incomplete")"
}

@test "a temporary directory without room for the payload file: the launcher names both figures, status 1, nothing written" {
  e2e_require_small_fs
  local needed
  needed=$(($(e2e_payload_size "$PACKAGE") / 1000000 + 1))
  e2e_run_on_small_fs 64k "$RUN_TMP" "$PACKAGE" "$RUN_TMP" "$REPORT"
  assert_failure 1
  assert_output ""
  assert_equal "$stderr" "Korvel could not be installed: it needs $needed MB in $RUN_TMP, 0 MB free"
  assert_equal "$(cat "$REPORT/tmp")" ""
  refute [ -e "$HOME/Korvel" ]
  assert_notified "$(notified_failure "it needs $needed MB in $RUN_TMP, 0 MB free")"
}

@test "a temporary directory without room for the unpacked archive: the header names both figures, status 1, nothing unpacked" {
  e2e_require_small_fs
  local unpacked
  unpacked=$(e2e_header_value "$PACKAGE" UNPACKED_SIZE)
  assert [ "$unpacked" -gt 0 ]
  # Room for the payload file and 1 MB, not for what it unpacks to.
  local room=$((($(e2e_payload_size "$PACKAGE") + 1000000) / 1024 + 64))k
  e2e_run_on_small_fs "$room" "$RUN_TMP" "$PACKAGE" "$RUN_TMP" "$REPORT"
  assert_failure 1
  assert_output "Installing Korvel..."
  assert_equal "$stderr" "Korvel could not be installed: it needs $(((unpacked + 999999) / 1000000)) MB in $RUN_TMP, 1 MB free"
  assert_equal "$(cat "$REPORT/tmp")" ""
  refute [ -e "$HOME/Korvel" ]
}

@test "a temporary directory that fills up while unpacking: tar's status, the reason, nothing left there" {
  e2e_require_small_fs
  # Room for the payload file and the archive's bytes, as the header asks,
  # not for the blocks its files take on the file system.
  local room=$((($(e2e_payload_size "$PACKAGE") + $(e2e_header_value "$PACKAGE" UNPACKED_SIZE)) / 1024 + 8))k
  e2e_run_on_small_fs "$room" "$RUN_TMP" "$PACKAGE" "$RUN_TMP" "$REPORT"
  assert_failure 2
  assert_output "Installing Korvel..."
  [[ $stderr == *"No space left on device"* ]]
  assert_failure_line "no space left in $RUN_TMP"
  assert_equal "$(cat "$REPORT/tmp")" ""
  refute [ -e "$HOME/Korvel" ]
}

@test "a home without room for the application: install names both figures, status 1, nothing written" {
  e2e_require_small_fs
  local archive=$BATS_TEST_TMPDIR/archive needed
  e2e_archive_root "$archive"
  needed=$(du -s -B1 --apparent-size -- "$archive/Korvel" | cut -f1)
  mkdir -p "$HOME/Korvel"
  e2e_run_on_small_fs 2m "$HOME/Korvel" "$PACKAGE" "$RUN_TMP" "$REPORT"
  assert_failure 1
  assert_output "Installing Korvel..."
  assert_equal "$stderr" "Korvel could not be installed: it needs $(((needed + 999999) / 1000000)) MB in ~/Korvel, 2 MB free"
  assert_equal "$(cat "$REPORT/tmp")" ""
  assert_equal "$(cat "$REPORT/found")" ""
  refute [ -e "$HOME/.korvel" ]
  refute [ -e "$HOME/.fonts" ]
  refute [ -e "$XDG_DATA_HOME/applications/$DESKTOP_FILE" ]
}

@test "a home that fills up: install's status, the reason, and every file left in ~/Korvel listed" {
  e2e_require_small_fs
  local archive=$BATS_TEST_TMPDIR/archive needed
  e2e_archive_root "$archive"
  needed=$(du -s -B1 --apparent-size -- "$archive/Korvel" | cut -f1)
  mkdir -p "$HOME/Korvel"
  # Room for the application's bytes, as install asks, but not for the
  # blocks its files and its log take on the file system.
  e2e_run_on_small_fs "$(((needed + 8192) / 1024))k" "$HOME/Korvel" "$PACKAGE" "$RUN_TMP" "$REPORT"
  assert_failure 1
  assert_output "Installing Korvel..."
  [[ $stderr == *"No space left on device"* ]]
  assert_failure_line "could not copy the application to ~/Korvel"
  assert_equal "$(cat "$REPORT/tmp")" ""
  run cat "$REPORT/found"
  assert_line "$HOME/Korvel/Korvel"
  # The uninstaller, copied last, did not fit.
  refute_line "$HOME/Korvel/uninstall"
  # Every file there is listed, and ~/Korvel itself: an empty ~/Korvel without
  # a log counts as one that an interrupted uninstall left.
  run diff <(printf '%s\n' "$HOME/Korvel"; cat "$REPORT/found") "$REPORT/listed"
  assert_success
  assert_equal "$(e2e_app_pids)" ""
  # The icons, registered from the lock on, are there by the time the failure
  # is told, so the notification shows Korvel's own.
  assert_notified "$STARTED" "CloseNotification 1" "CloseNotification 1" \
    'Notify "Korvel" 0 "'"$XDG_DATA_HOME/icons/hicolor/128x128/apps/Brenmoor.png"'" "Korvel could not be installed: could not copy the application to ~/Korvel" "" [] '"$FAILED_HINTS"
}
