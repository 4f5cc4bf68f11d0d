#!/usr/bin/env bats
# The install procedure, run from a private copy of the staged archive in a
# fresh test desktop per test, with the real xdg-utils, fontconfig, gsettings,
# the Unity launcher stand-in and the stand-in application, which records its
# arguments and working directory in ~/.korvel/Korvel.log.
# shellcheck disable=SC2154 # bats' run sets status, output and lines
# shellcheck disable=SC2030,SC2031 # each test runs in a subshell of its own

load '../lib/common'
load '../standin-desktop/desktop'
load 'install-helpers'
load 'app-copies'
bats_require_minimum_version 1.5.0

setup() {
  WORK=$BATS_TEST_TMPDIR/work
  mkdir -p -- "$WORK"
  cd "$WORK" || return 1
}

teardown() {
  stop_copies
  # standin_stop also ends the applications install started: they run with
  # the desktop's environment.
  standin_stop
}

# expect_help <output file>: fails unless the file is exactly the help text.
expect_help() {
  local expected
  expected=$(printf '%s\n' "Usage: $EXTRACT/install <options>" "" "Options:" \
    "    respect-unity-launcher - respect unity launcher icon state (default off)" \
    "    help                   - display this help and exit" "" | od -c)
  assert_equal "$(od -c <"$1")" "$expected"
}

@test "help, alone or after other words, prints the help text and changes nothing" {
  standin_start
  install_archive
  # An earlier installation whose uninstaller would tell us that it ran.
  mkdir -p -- "$HOME/Korvel"
  printf '#!/bin/bash\ntouch %q\n' "$BATS_TEST_TMPDIR/uninstaller-ran" >"$HOME/Korvel/uninstall"
  chmod +x "$HOME/Korvel/uninstall"
  printf 'shared_token=tok\n' >LaunchParams.cfg
  local words
  for words in help "-st tok help more" "respect-unity-launcher help" "x help"; do
    # shellcheck disable=SC2086 # the words are meant to be split here
    "$EXTRACT/install" $words >"$BATS_TEST_TMPDIR/out" 3>&- || fail "status $? for: $words"
    expect_help "$BATS_TEST_TMPDIR/out"
  done
  assert_equal "$(<LaunchParams.cfg)" "shared_token=tok"
  assert [ ! -e "$BATS_TEST_TMPDIR/uninstaller-ran" ]
  assert [ ! -e "$HOME/Korvel/install.log" ]
  assert [ ! -e "$HOME/.korvel" ]
  assert [ ! -e "$XDG_DATA_HOME/applications/Korvel.desktop" ]
  assert_equal "$(standin_unity_calls)" ""
  cmp "$EXTRACT/Korvel.desktop" "$KORVEL_BUILD_DIR/package/archive/Korvel.desktop"
}

@test "respect-unity-launcher alone leaves the launch arguments empty, so LaunchParams.cfg is read and deleted" {
  standin_start
  install_archive
  printf 'shared_token=tok\nmeetingID=42\n' >LaunchParams.cfg
  run_install respect-unity-launcher
  assert_success
  wait_app_records 1
  assert_equal "$(app_last .args)" "$(json_args -st tok -j 42)"
  assert [ ! -e LaunchParams.cfg ]
}

@test "command-line arguments reach the application whole, unexpanded and without options; LaunchParams.cfg stays" {
  standin_start
  install_archive
  printf 'shared_token=from-file\n' >LaunchParams.cfg
  touch some-file
  # shellcheck disable=SC2016 # a literal $HOME
  run_install -st $'tok*' $'a\tb *' respect-unity-launcher '$HOME' ''
  assert_success
  wait_app_records 1
  # shellcheck disable=SC2016 # a literal $HOME
  assert_equal "$(app_last .args)" "$(json_args -st 'tok*' $'a\tb *' '$HOME' '')"
  assert_equal "$(app_last .cwd)" "$(app_dir_json)"
  assert_equal "$(<LaunchParams.cfg)" "shared_token=from-file"
}

@test "a token that would be several words, an option or help is refused and named; the install goes on without it" {
  standin_start
  install_archive
  local token records=0
  # A LaunchParams.cfg of the user's applies: without the token there are no words.
  printf 'meetingID=7\n' >LaunchParams.cfg
  for token in "tok1 -j 666 -s attacker@evil hunter2" "tok2 help" "-j"; do
    run --separate-stderr "$EXTRACT/install" -st "$token" 3>&-
    assert_success
    assert_equal "$stderr" "Korvel's install ignored the invocation token '$token': $(
      [[ $token == -* ]] && echo 'it begins with "-"' || echo "it holds a blank")"
    records=$((records + 1))
    wait_app_records "$records"
    assert_equal "$token: $(app_last .args)" "$token: $( ((records == 1)) && echo '["-j","7"]' || echo '[]')"
  done
}

@test "LaunchParams.cfg: its keys reach the application as arguments, values as unrun data" {
  # readLaunchParams' table in install-params.bats holds the file's rules; here
  # one file goes the whole way, through nohup, to the application.
  standin_start
  install_archive
  # shellcheck disable=SC2016 # the hostile values are literal
  printf '%s' $'[Launch]\r\nshared_token=$(touch pwned) `touch pwned2`\r\nmeetingID="q" \'q\' && rm -rf x | y\nrememberMe=1\nlogin=$HOME\\\npassword=* ?\n' >LaunchParams.cfg
  run_install
  assert_success
  wait_app_records 1
  # shellcheck disable=SC2016 # the hostile values are literal
  assert_equal "$(app_last .args)" '["-st","$(touch pwned) `touch pwned2`","-j","\"q\" '"'q'"' && rm -rf x | y","-p","-s","$HOME\\","* ?"]'
  assert [ ! -e LaunchParams.cfg ]
  assert [ ! -e pwned ]
  assert [ ! -e pwned2 ]
  assert [ ! -e "$HOME/Korvel/pwned" ]
}

@test "LaunchParams.cfg stays after a failed install, so that the retry starts the application with it" {
  standin_start
  install_archive
  printf 'shared_token=YWJjZA==\r\n' >LaunchParams.cfg
  printf 'not a directory\n' >"$HOME/Korvel"
  run_install
  assert_failure 1
  assert_equal "$(<LaunchParams.cfg)" $'shared_token=YWJjZA==\r'

  rm -f -- "$HOME/Korvel"
  run_install
  assert_success
  wait_app_records 1
  assert_equal "$(app_last .args)" "$(json_args -st YWJjZA==)"
  assert [ ! -e LaunchParams.cfg ]
}

@test "a fresh install copies, registers, pins, fixes Compiz and starts the application" {
  standin_start
  install_archive --all-icons
  run_install
  assert_success
  wait_app_records 1
  assert_equal "$(app_last .args)" "[]"
  assert_equal "$(app_last .cwd)" "$(app_dir_json)"

  # The application directory, under its install log.
  run head -n 2 "$HOME/Korvel/install.log"
  assert_output "$(printf '%s\n' "$HOME/Korvel" "$HOME/Korvel/install.log")"
  assert cmp "$EXTRACT/Korvel/Korvel" "$HOME/Korvel/Korvel"
  assert [ -x "$HOME/Korvel/uninstall" ]

  # Every icon of the archive, by context and size.
  local png context size registered=0
  for png in "$EXTRACT"/icons/*/*/*.png; do
    size=${png%/*}
    context=${size%/*}
    assert [ -f "$XDG_DATA_HOME/icons/hicolor/${size##*/}/${context##*/}/${png##*/}" ]
    registered=$((registered + 1))
  done
  assert [ "$registered" -gt 2 ]

  # The scheme, the fonts, the pin with its marker, every Compiz profile.
  assert_equal "$(xdg-mime query default x-scheme-handler/brenmoor)" Korvel.desktop
  for png in "$EXTRACT"/.fonts/*; do
    assert cmp "$png" "$HOME/.fonts/${png##*/}"
  done
  has_favorite
  assert [ -f "$HOME/.korvel/launcher" ]
  for context in Default unity 'Work Desk'; do
    assert_equal "$context: $(standin_compiz_value "$context")" "$context: false"
  done
}

@test "the registered menu entry runs the home's Korvel/Korvel with the URL in its directory, declares brenmoor and is valid" {
  standin_start
  install_archive
  run_install
  assert_success
  local entry=$XDG_DATA_HOME/applications/Korvel.desktop
  run cat "$entry"
  assert_output "$(printf '%s\n' "[Desktop Entry]" "Name=Korvel" "Comment=Korvel" \
    "Exec=$HOME/Korvel/Korvel %u" "Path=$HOME/Korvel" "Icon=Brenmoor" "Terminal=false" "Type=Application" \
    "Categories=Network;InstantMessaging;" \
    "MimeType=x-scheme-handler/tel;x-scheme-handler/callto;x-scheme-handler/brenmoor;" \
    "X-KDE-Protocols=tel,callto" "Actions=Uninstall;" "" "[Desktop Action Uninstall]" "Name=Uninstall Korvel" \
    "Exec=$HOME/Korvel/uninstall")"
  run desktop-file-validate "$entry"
  assert_success
  refute_output --partial error
  # GIO lists it as registered for the scheme, not only as the default.
  run gio mime x-scheme-handler/brenmoor
  assert_line --index 0 --partial "Korvel.desktop"
  run sed -n '/^Registered applications:$/,/^[^[:space:]]/s/^[[:space:]]\{1,\}//p' <<<"$output"
  assert_output Korvel.desktop

  # What the menu would run: the Exec program with the URL in place of %u.
  local exec
  exec=$(sed -n 's/^Exec=\(.*\) %u$/\1/p' "$entry")
  wait_app_records 1
  start_detached "$exec" "brenmoor://call/42"
  wait_app_records 2
  assert_equal "$(app_last .args)" '["brenmoor://call/42"]'
}

@test "an earlier installation is removed by its own uninstaller with keep-settings, keeping the settings" {
  standin_start
  install_archive
  run_install -st first
  assert_success
  wait_app_records 1
  local first_pid
  first_pid=$(pgrep -x -u "$(whoami)" -f "$HOME/Korvel/Korvel -st first")
  assert [ -n "$first_pid" ]
  # A file only the earlier installation had, and settings of the user.
  printf 'old\n' >"$HOME/Korvel/only-in-old"
  printf '%s\n' "$HOME/Korvel/only-in-old" >>"$HOME/Korvel/install.log"
  touch "$HOME/.korvel/Korvel.json" "$HOME/.korvel/calls.log" "$HOME/.korvel/disable_update"
  # The earlier uninstaller reports the words it was given.
  sed -i "1a printf '<%s>' \"\$@\" >>$(printf '%q' "$BATS_TEST_TMPDIR/uninstall-words")" "$HOME/Korvel/uninstall"

  run_install -st second
  assert_success
  assert_equal "$(<"$BATS_TEST_TMPDIR/uninstall-words")" "<keep-settings>"
  assert [ ! -e "$HOME/Korvel/only-in-old" ]
  wait_ended "$first_pid"
  local kept
  for kept in launcher Korvel.json calls.log disable_update Korvel.log; do
    assert [ -e "$HOME/.korvel/$kept" ]
  done
  wait_app_records 2
  assert_equal "$(app_last .args)" "$(json_args -st second)"
  has_favorite
  refute grep -qx "$HOME/Korvel/only-in-old" "$HOME/Korvel/install.log"
}

@test "without an earlier uninstaller, running Korvel processes are ended; others are not" {
  standin_start
  install_archive
  mkdir -p -- "$BATS_TEST_TMPDIR/elsewhere"
  cp -- "$EXTRACT/Korvel/Korvel" "$BATS_TEST_TMPDIR/elsewhere/Korvel"
  cp -- "$(command -v sleep)" "$BATS_TEST_TMPDIR/elsewhere/Korvelx"
  local running other
  running=$(start_detached "$BATS_TEST_TMPDIR/elsewhere/Korvel" -old)
  other=$(start_detached "$BATS_TEST_TMPDIR/elsewhere/Korvelx" 600)
  wait_app_records 1

  run_install -st new
  assert_success
  refute alive "$running"
  assert alive "$other"
  kill "$other"
  wait_app_records 2
  assert_equal "$(app_last .args)" "$(json_args -st new)"
}

@test "a killed Korvel that stays a zombie holds the install only for a bounded time" {
  standin_start
  install_archive
  start_copies 1 "$EXTRACT/Korvel/Korvel" -zombie
  wait_app_records 1
  recording_polls run_install -st after-zombie
  assert_success
  # Killed before the first poll, waited for no more than the bound's pauses,
  # and still a zombie afterwards: the install went on without it.
  assert_copies_ended_together
  assert_equal "$(awk '{ print $1 }' /proc/"${COPY_PIDS[0]}"/stat 2>/dev/null)" "${COPY_PIDS[0]}"
  assert_equal "$(sed -n 's/^State:[[:space:]]*\([A-Z]\).*/\1/p' /proc/"${COPY_PIDS[0]}"/status)" Z
  wait_app_records 2
  assert_equal "$(app_last .args)" "$(json_args -st after-zombie)"
}

@test "without an earlier uninstaller, many copies are all killed first, then waited for once" {
  standin_start
  install_archive
  # Zombies once killed: the wait runs to its bound.
  start_copies 3 "$EXTRACT/Korvel/Korvel" -copy
  wait_app_records 3

  recording_polls run_install -st after-copies
  assert_success
  assert_copies_ended_together
  wait_app_records 4
  assert_equal "$(app_last .args)" "$(json_args -st after-copies)"
}

# assert_nothing_installed: nothing of an install is in the home, and the
# application never started (it would have made ~/.korvel for its record).
assert_nothing_installed() {
  assert [ ! -e "$HOME/.korvel" ]
  assert [ ! -e "$HOME/.fonts" ]
  assert [ ! -e "$XDG_DATA_HOME/icons" ]
  assert [ ! -e "$XDG_DATA_HOME/applications/Korvel.desktop" ]
  assert_equal "$(standin_unity_calls)" ""
}

@test "a ~/Korvel that Korvel did not make is named and left as it is: nothing in it is run or walked, nothing changes" {
  standin_start
  install_archive
  local row before
  for row in file thesis uninstaller; do
    rm -rf -- "$HOME/Korvel" "$BATS_TEST_TMPDIR/uninstaller-ran"
    case $row in
      file) printf 'not a directory\n' >"$HOME/Korvel" ;;
      thesis)
        # The user's own list, in the log's place.
        mkdir -p -- "$HOME/Korvel/Projects"
        printf 'mine\n' >"$HOME/Korvel/Projects/thesis-mine.txt"
        printf '%s\n' "$HOME/Korvel/Projects/thesis-mine.txt" "$HOME/Korvel/Projects" >"$HOME/Korvel/install.log"
        ;;
      uninstaller)
        mkdir -p -- "$HOME/Korvel"
        printf '#!/bin/bash\ntouch %q\n' "$BATS_TEST_TMPDIR/uninstaller-ran" >"$HOME/Korvel/uninstall"
        chmod +x -- "$HOME/Korvel/uninstall"
        ;;
    esac
    before=$(find "$HOME/Korvel" -printf '%P %s\n' | sort)
    run --separate-stderr "$EXTRACT/install" -st tok 3>&-
    assert_equal "$row: $status" "$row: 1"
    assert_equal "$row: $stderr" "$row: Korvel could not be installed: ~/Korvel is not an installation of Korvel (no install log of Korvel's): move it away, then run the installer again"
    assert_equal "$row: $(find "$HOME/Korvel" -printf '%P %s\n' | sort)" "$row: $before"
    assert [ ! -e "$BATS_TEST_TMPDIR/uninstaller-ran" ]
    assert_nothing_installed
  done
}

@test "a Korvel.desktop of the user's own is named and kept: the install stops, the uninstall leaves it" {
  standin_start
  install_archive
  local entry=$XDG_DATA_HOME/applications/Korvel.desktop notes
  notes=$(printf '%s\n' "[Desktop Entry]" "Type=Application" "Name=My Korvel notes" "Exec=gedit $HOME/notes/korvel.txt")
  mkdir -p -- "${entry%/*}"
  printf '%s\n' "$notes" >"$entry"
  run --separate-stderr "$EXTRACT/install" -st tok 3>&-
  assert_failure 1
  assert_equal "$stderr" "Korvel could not be installed: ~/.local/share/applications/Korvel.desktop is not Korvel's menu entry: move it away, then run the installer again"
  assert_equal "$(<"$entry")" "$notes"
  assert [ ! -e "$HOME/Korvel" ]
  rm -f -- "$entry"
  assert_nothing_installed

  # Put in the place of Korvel's after the install: the uninstall leaves it.
  run_install -st tok
  assert_success
  wait_app_records 1
  printf '%s\n' "$notes" >"$entry"
  run --separate-stderr "$HOME/Korvel/uninstall"
  assert_success
  # Beside the notice of the running copy it ended, which the menu entry's
  # step in the background may come before or after.
  run grep -v "^Korvel's uninstall ends the running Korvel (PID [0-9, ]*)\$" <<<"$stderr"
  assert_output "Korvel's uninstall left $entry: it is not Korvel's menu entry"
  assert_equal "$(<"$entry")" "$notes"
  assert [ ! -e "$HOME/Korvel" ]
}

@test "a place that others can write into, or a HOME that is not the user's, is refused before anything changes" {
  standin_start
  install_archive
  local apps=$XDG_DATA_HOME/applications
  mkdir -p -- "$apps"
  chmod 0777 -- "$apps"
  run --separate-stderr "$EXTRACT/install" -st tok 3>&-
  assert_failure 1
  assert_equal "$stderr" "Korvel could not be installed: ~/.local/share/applications is writable by every user"
  assert_equal "$(ls -A -- "$apps")" ""
  assert [ ! -e "$HOME/Korvel" ]
  assert_nothing_installed
  chmod 0755 -- "$apps"

  # Root's directory as HOME, the desktop's own places as they are.
  HOME=/usr run --separate-stderr "$EXTRACT/install" -st tok 3>&-
  assert_failure 1
  assert_equal "$stderr" "Korvel installs for one user: run it as that user, without sudo"
  assert_nothing_installed
}

@test "while another install holds the lock, install waits its bound, then fails with the reason and changes nothing" {
  standin_start
  install_archive
  printf 'shared_token=tok\n' >LaunchParams.cfg
  mkdir -p -- "$HOME/.korvel"
  local lock
  exec {lock}>>"$HOME/.korvel/install.lock"
  flock "$lock"
  KORVEL_LOCK_TIMEOUT=1 run_install
  assert_failure 1
  assert_output "Korvel could not be installed: another installation is running"
  assert [ ! -e "$HOME/Korvel" ]
  assert [ -e LaunchParams.cfg ]
  assert_equal "$(standin_unity_calls)" ""

  # Once the lock is free, the same install goes through.
  exec {lock}>&-
  KORVEL_LOCK_TIMEOUT=1 run_install
  assert_success
  wait_app_records 1
  assert_equal "$(app_last .args)" "$(json_args -st tok)"
}

@test "while another install runs, install ends at once with one line and changes nothing; the lock's file goes with the install that held it" {
  standin_start
  install_archive
  printf 'shared_token=tok\n' >LaunchParams.cfg
  mkdir -p -- "$HOME/.korvel"
  local lock
  exec {lock}>>"$HOME/.korvel/installing.lock"
  flock "$lock"
  # However long it may wait for an uninstall: it does not wait for an install.
  KORVEL_LOCK_TIMEOUT=600 run timeout 60 "$EXTRACT/install" 3>&-
  assert_failure 1
  assert_output "Korvel is already being installed"
  assert [ ! -e "$HOME/Korvel" ]
  assert [ -e LaunchParams.cfg ]
  assert_equal "$(standin_unity_calls)" ""
  exec {lock}>&-

  run_install
  assert_success
  wait_app_records 1
  assert [ -e "$HOME/.korvel/install.lock" ]
  assert [ ! -e "$HOME/.korvel/installing.lock" ]
}

@test "a KORVEL_LOCK_TIMEOUT that is no whole number of seconds is named, and nothing changes" {
  standin_start
  install_archive
  local value
  for value in abc 1.5 -3 "5 " 1234567890; do
    KORVEL_LOCK_TIMEOUT=$value run_install -st tok
    assert_equal "$value: $status" "$value: 1"
    assert_equal "$value: $output" \
      "$value: Korvel could not be installed: KORVEL_LOCK_TIMEOUT is not a whole number of seconds: '$value'"
    assert [ ! -e "$HOME/Korvel" ]
    assert [ ! -e "$HOME/.korvel" ]
  done
  # Leading zeros are decimal: 08 is eight seconds, not a shell error.
  KORVEL_LOCK_TIMEOUT=08 run_install -st tok
  assert_success
}

@test "a lock file that cannot be made ends the install with the reason before anything is copied" {
  standin_start
  install_archive
  mkdir -p -- "$HOME/.korvel"
  chmod 0555 -- "$HOME/.korvel"
  run_install -st tok
  chmod 0755 -- "$HOME/.korvel"
  assert_failure 1
  assert_output "Korvel could not be installed: could not create ~/.korvel/installing.lock"
  assert [ ! -e "$HOME/Korvel" ]
}

@test "a missing command ends the install before anything changes, with one line naming it and its package" {
  standin_start
  install_archive
  # A PATH with every command of the system but the ones a row takes away.
  local bin=$BATS_TEST_TMPDIR/bin row
  for row in "xdg-mime|xdg-mime (xdg-utils)" \
    "xdg-icon-resource xdg-desktop-menu xdg-mime|xdg-icon-resource (xdg-utils), xdg-desktop-menu (xdg-utils), xdg-mime (xdg-utils)" \
    "fc-cache|fc-cache (fontconfig)" "setsid|setsid (util-linux)"; do
    rm -rf -- "$bin"
    mkdir -p -- "$bin"
    ln -s /usr/bin/* "$bin/"
    ln -sf /usr/sbin/* "$bin/"
    (cd "$bin" && rm -f -- ${row%%|*})
    PATH=$bin run_install -st tok
    assert_equal "${row%%|*}: $status" "${row%%|*}: 1"
    assert_equal "$output" "Korvel could not be installed: a command it needs is missing: ${row#*|}"
    assert [ ! -e "$HOME/Korvel" ]
    assert [ ! -e "$HOME/.korvel" ]
  done
}

@test "an application that cannot be run is a failure named in the line, with nothing of it left registered; one that ends by itself is not" {
  standin_start --no-firefox
  cc -x c -o "$BATS_TEST_TMPDIR/no-loader" -Wl,--dynamic-linker=/nonexistent/ld-linux.so - <<<'int main(void){return 0;}'
  printf 'int korvel_missing(void){return 0;}\n' | cc -x c -shared -fPIC -o "$BATS_TEST_TMPDIR/libkorvelmissing.so" -
  cc -x c -o "$BATS_TEST_TMPDIR/no-library" - -L"$BATS_TEST_TMPDIR" -lkorvelmissing \
    <<<'int korvel_missing(void); int main(void){return korvel_missing();}'
  printf '#!/bin/sh\nexit 3\n' >"$BATS_TEST_TMPDIR/ends-by-itself"
  # A wrapper asleep while its child processes run, the last a program whose
  # loader gives up.
  printf '#!/bin/sh\nsleep 0.02\n%s\nexit $?\n' "$BATS_TEST_TMPDIR/no-library" >"$BATS_TEST_TMPDIR/wraps-no-library"
  local row app reason
  for row in "no-loader|~/Korvel/Korvel could not be run (its program loader or a library it needs is missing)" \
    "no-library|~/Korvel/Korvel could not be run (its program loader or a library it needs is missing)" \
    "wraps-no-library|~/Korvel/Korvel could not be run (its program loader or a library it needs is missing)" \
    "not-executable|~/Korvel/Korvel may not be run (no permission to execute it, or its file system is mounted noexec)" \
    "ends-by-itself|"; do
    app=${row%%|*} reason=${row#*|}
    rm -rf -- "$EXTRACT" "$HOME/Korvel"
    install_archive
    printf 'shared_token=tok\n' >LaunchParams.cfg
    if [[ $app == not-executable ]]; then
      chmod 0644 "$EXTRACT/Korvel/Korvel"
    else
      cp -- "$BATS_TEST_TMPDIR/$app" "$EXTRACT/Korvel/Korvel"
    fi
    run_install
    if [[ -z $reason ]]; then
      assert_equal "$app: $status" "$app: 0"
      assert [ ! -e LaunchParams.cfg ]
    else
      assert_equal "$app: $status" "$app: 1"
      assert_line --index -1 "Korvel could not be installed: could not start the application: $reason"
      # The retry has its launch parameters still.
      assert [ -e LaunchParams.cfg ]
      # Nothing starts what could not be installed: no menu entry, no
      # handler, no pin, and no files but the settings.
      assert_equal "$app: $(xdg-mime query default x-scheme-handler/brenmoor)" "$app: "
      run grep -rlsF Korvel.desktop -- "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME/mimeapps.list"
      assert_equal "$app: $output" "$app: "
      assert [ ! -e "$HOME/.gnome/apps/Korvel.desktop" ]
      assert [ ! -e "$HOME/Korvel" ]
      run standin_favorites
      refute_output --partial Korvel.desktop
    fi
  done
}

@test "no menu entry or no brenmoor: handler is a failure named in the line, and the application does not start" {
  standin_start --no-firefox
  install_archive
  local apps=$XDG_DATA_HOME/applications
  mkdir -p -- "$apps"
  chmod 0555 -- "$apps"
  run_install -st tok
  chmod 0755 -- "$apps"
  assert_failure 1
  assert_line --index -1 "Korvel could not be installed: could not add Korvel to the applications menu in ${apps/#"$HOME"/\~}"
  assert [ ! -e "$(app_log)" ]

  # Another application is the handler, in a list that xdg-mime may not change.
  rm -f -- "$XDG_CONFIG_HOME/mimeapps.list" "$apps/mimeapps.list" "$apps/defaults.list" "$apps/mimeinfo.cache"
  printf '[Desktop Entry]\nType=Application\nName=Other\nExec=true %%u\nMimeType=x-scheme-handler/brenmoor;\n' \
    >"$apps/Other.desktop"
  printf '[Default Applications]\nx-scheme-handler/brenmoor=Other.desktop\n' >"$XDG_CONFIG_HOME/mimeapps.list"
  chmod 0444 -- "$XDG_CONFIG_HOME/mimeapps.list"
  chmod 0555 -- "$XDG_CONFIG_HOME"
  run_install -st tok
  chmod 0755 -- "$XDG_CONFIG_HOME"
  assert_failure 1
  assert_line --index -1 "Korvel could not be installed: could not make Korvel the handler of brenmoor: links"
  assert [ ! -e "$(app_log)" ]
}

@test "a best-effort step that fails is named in one warning line; the install still ends with 0" {
  standin_start --no-firefox
  install_archive
  mkdir -p -- "$BATS_TEST_TMPDIR/bin"
  printf '#!/bin/bash\nexit 1\n' >"$BATS_TEST_TMPDIR/bin/fc-cache"
  chmod +x "$BATS_TEST_TMPDIR/bin/"*
  # The icons' place a link into a directory this user may not write.
  mkdir -p -- "$HOME/locked"
  chmod 0555 "$HOME/locked"
  ln -s -- "$HOME/locked" "$XDG_DATA_HOME/icons"
  PATH=$BATS_TEST_TMPDIR/bin:$PATH run_install -st tok
  assert_success
  assert_line --index -1 "Korvel is installed, but these could not be set up: icons, the font cache"
  wait_app_records 1
  chmod 0755 "$HOME/locked"
}

@test "after a copy cut short, the earlier uninstaller is not run unlisted, and the new log is complete" {
  standin_start
  install_archive
  run_install -st first
  assert_success
  wait_app_records 1
  local log="$HOME/Korvel/install.log" full
  full=$(<"$log")
  # As an interrupted copy leaves it: the log ends before resources/ringing.wav,
  # that file holds only its first bytes, and a part of the uninstaller is there
  # but not listed, as it would be were its copy cut short.
  sed -i '/\/resources\/ringing\.wav$/,$d' "$log"
  head -c 100 -- "$EXTRACT/Korvel/resources/ringing.wav" >"$HOME/Korvel/resources/ringing.wav"
  printf '#!/bin/bash\ntouch %q\n' "$BATS_TEST_TMPDIR/cut-uninstaller-ran" >"$HOME/Korvel/uninstall"

  run_install -st second
  assert_success
  wait_app_records 2
  assert [ ! -e "$BATS_TEST_TMPDIR/cut-uninstaller-ran" ]
  assert_equal "$(<"$log")" "$full"
  cmp -- "$EXTRACT/Korvel/resources/ringing.wav" "$HOME/Korvel/resources/ringing.wav"
  run pgrep -x -u "$(whoami)" Korvel
  assert_equal "${#lines[@]}" 1
}

@test "directories an earlier install made and left stay listed, so the uninstall removes them once empty" {
  standin_start
  install_archive
  run_install -st first
  assert_success
  wait_app_records 1
  local log="$HOME/Korvel/install.log" full case
  full=$(<"$log")
  # What the reinstall finds: a file of the user's in resources/ (the earlier
  # uninstaller leaves it and its directories); a copy cut short right after
  # making resources/, unlisted; an uninstall walk cut short right after
  # removing the log, or an install right after making ~/Korvel.
  for case in user-file made-unlisted log-removed; do
    case $case in
      user-file) touch "$HOME/Korvel/resources/.mine" ;;
      made-unlisted)
        rm -rf "$HOME/Korvel" && mkdir -p "$HOME/Korvel/resources"
        printf '%s\n' "$HOME/Korvel" "$log" >"$log"
        ;;
      log-removed) rm -rf "$HOME/Korvel" && mkdir "$HOME/Korvel" ;;
    esac
    run_install -st "$case"
    assert_success
    assert_equal "$case: $(<"$log")" "$case: $full"
    if [[ $case == user-file ]]; then
      assert [ -e "$HOME/Korvel/resources/.mine" ]
      rm "$HOME/Korvel/resources/.mine"
      run "$HOME/Korvel/uninstall"
      assert_success
      assert [ ! -e "$HOME/Korvel" ]
    fi
  done
}

@test "after the home moved, a reinstall and the uninstall change only the new place" {
  standin_start
  install_archive
  run_install -st first
  assert_success
  wait_app_records 1
  local old new full
  old=$(readlink -f "$HOME")
  new=$(readlink -f "$BATS_TEST_TMPDIR")/moved-home
  full=$(<"$HOME/Korvel/install.log")
  # The home copied or restored under another path, HOME pointing there.
  cp -a "$old" "$new"
  export HOME=$new XDG_CONFIG_HOME=$new/.config XDG_DATA_HOME=$new/.local/share
  export XDG_CACHE_HOME=$new/.cache XDG_STATE_HOME=$new/.local/state

  run_install -st second
  assert_success
  assert_equal "$(<"$new/Korvel/install.log")" "${full//"$old/Korvel"/"$new/Korvel"}"
  diff -r --exclude=install.log --exclude=desktop-files.before "$EXTRACT/Korvel" "$old/Korvel"
  assert_equal "$(<"$old/Korvel/install.log")" "$full"

  run "$new/Korvel/uninstall"
  assert_success
  assert [ ! -e "$new/Korvel" ]
  diff -r --exclude=install.log --exclude=desktop-files.before "$EXTRACT/Korvel" "$old/Korvel"
}

@test "a missing library or missing fonts end the install with status 1, the reason, and start nothing" {
  standin_start
  install_archive
  local case missing
  for case in "Korvel/extra-funcs|the archive is incomplete (no Korvel/extra-funcs)" \
    ".fonts|could not copy the fonts to ~/.fonts"; do
    missing=${case%%|*}
    rm -rf -- "$EXTRACT" "$HOME/Korvel"
    install_archive
    rm -rf -- "${EXTRACT:?}/$missing"
    run_install -st tok
    assert_equal "$missing: $status" "$missing: 1"
    assert_line --index -1 "Korvel could not be installed: ${case#*|}"
  done
  # Fonts come after the settings directory: that one is there, the pin not.
  assert [ -d "$HOME/.korvel" ]
  assert [ ! -e "$HOME/.korvel/launcher" ]
  assert [ ! -e "$(app_log)" ]
}

@test "~/.fonts as a link receives the fonts where it leads and stays a link, also when that is missing" {
  standin_start
  install_archive
  local target font
  for target in "$HOME/.local/share/fonts" "$HOME/not-there-yet/fonts"; do
    rm -rf -- "$HOME/.fonts" "$HOME/.local/share/fonts" "$HOME/not-there-yet"
    mkdir -p -- "$HOME/.local/share/fonts"
    printf 'foreign\n' >"$HOME/.local/share/fonts/Foreign.ttf"
    ln -s -- "$target" "$HOME/.fonts"

    run_install -st tok
    assert_equal "$target: $status" "$target: 0"
    assert [ -L "$HOME/.fonts" ]
    assert_equal "$(readlink -- "$HOME/.fonts")" "$target"
    for font in "$EXTRACT"/.fonts/*; do
      assert cmp -- "$font" "$target/${font##*/}"
    done
    assert_equal "$(cat -- "$HOME/.local/share/fonts/Foreign.ttf")" foreign
  done
  # fontconfig finds them through the link.
  run fc-list : file
  assert_output --partial "$HOME/.fonts/"
}

@test "the install ends while fc-cache still pauses after writing the cache, without the lock held for it" {
  standin_start --no-firefox
  install_archive
  # Not through run: its pipe would wait for the pause, which holds it.
  local status=0
  "$EXTRACT/install" -st tok >"$BATS_TEST_TMPDIR/out" 2>&1 3>&- || status=$?
  assert_equal "$status" 0
  # fc-cache sleeps two seconds once the cache is written; the install did
  # not wait for that, and the next install or uninstall need not either.
  run pgrep -u "$(id -u)" -f -x -- "fc-cache -f $HOME/.fonts"
  assert_success
  run flock -n "$HOME/.korvel/install.lock" true
  assert_success
  wait_app_records 1
}

@test "the icons run in the background yet are all done, the later of one size winning, when the fonts fail" {
  standin_start
  install_archive --all-icons
  # "16x17" is size 16 too and lists after "16x16": its icon must end up there.
  mkdir -p -- "$EXTRACT/icons/apps/16x17"
  cp -- "$EXTRACT/icons/apps/22x22/Brenmoor.png" "$EXTRACT/icons/apps/16x17/Brenmoor.png"
  rm -rf -- "${EXTRACT:?}/.fonts"
  # Not through run: its pipe would wait for the icon runs, which hold it.
  local status=0
  "$EXTRACT/install" -st tok >"$BATS_TEST_TMPDIR/out" 2>&1 3>&- || status=$?
  assert_equal "$status" 1
  # Right away: the failed install waited for every registration.
  run pgrep -u "$(id -u)" -f xdg-icon-resource
  assert_failure
  local png size context
  for png in "$EXTRACT"/icons/*/*x*/*.png; do
    [[ $png == */16x17/* ]] && continue
    size=${png%/*}
    context=${size%/*}
    [[ $png == */apps/16x16/* ]] && png=$EXTRACT/icons/apps/16x17/Brenmoor.png
    assert cmp "$png" "$XDG_DATA_HOME/icons/hicolor/${size##*/}/${context##*/}/${png##*/}"
  done
}

@test "the pin waits for the application's own icons only, the start for all of them" {
  standin_start --no-firefox
  install_archive
  # The first copy of status icons waits until the launcher has been asked to
  # pin (30 s at most), then notes that and whether the application runs
  # already.
  local notes=$BATS_TEST_TMPDIR/notes calls=$KORVEL_STANDIN_ROOT/state/unity-calls.log
  mkdir -p -- "$BATS_TEST_TMPDIR/bin"
  cat >"$BATS_TEST_TMPDIR/bin/cp" <<EOF
#!/bin/bash
if [[ \${*: -1} == */hicolor/*/status/ && ! -e $(printf %q "$notes") ]]; then
  for ((i = 0; i < 300; i++)); do
    grep -q -F '"application://Korvel.desktop" True' $(printf %q "$calls") 2>/dev/null && break
    sleep 0.1
  done
  {
    grep -q -F '"application://Korvel.desktop" True' $(printf %q "$calls") && echo pinned || echo "not pinned"
    pgrep -x -u "\$(id -u)" Korvel >/dev/null && echo "application running" || echo "application not running"
  } >>$(printf %q "$notes")
fi
exec $(printf %q "$(command -v cp)") "\$@"
EOF
  chmod +x "$BATS_TEST_TMPDIR/bin/cp"
  PATH=$BATS_TEST_TMPDIR/bin:$PATH run_install -st tok
  assert_success
  assert_equal "$(cat "$notes")" $'pinned\napplication not running'
  wait_app_records 1
}

@test "the pin decision reads the real dock: an unpin respected, a first pin, on the Unity launcher and the dash" {
  # dockPinWanted's table holds every case; here the pin
  # state comes from the dock itself.
  # marker present?, pinned before?, respect-unity-launcher?, pinned after?
  local -a rows=(
    no no yes yes
    yes no yes no
  )
  local dock i marker pinned respect expect
  local -a words
  for dock in unity dash; do
    if [[ $dock == unity ]]; then
      standin_start --root "$BATS_TEST_TMPDIR/$dock"
    else
      standin_start --root "$BATS_TEST_TMPDIR/$dock" --no-unity --gnome-shell
    fi
    # A fresh archive each: install fills the entry in with this home.
    rm -rf -- "$BATS_TEST_TMPDIR/extract"
    install_archive
    for ((i = 0; i < ${#rows[@]}; i += 4)); do
      marker=${rows[i]} pinned=${rows[i + 1]} respect=${rows[i + 2]} expect=${rows[i + 3]}
      mkdir -p -- "$HOME/.korvel"
      if [[ $marker == yes ]]; then touch "$HOME/.korvel/launcher"; else rm -f "$HOME/.korvel/launcher"; fi
      set_dock_favorites "$dock" "$pinned"
      words=(-st "row$i")
      [[ $respect == no ]] || words+=(respect-unity-launcher)
      run_install "${words[@]}"
      assert_success
      local row="$dock: marker=$marker pinned=$pinned respect=$respect"
      if [[ $expect == yes ]]; then
        dock_holds "$dock" Korvel || fail "$row: not pinned afterwards: $(dock_favorites "$dock")"
      else
        ! dock_holds "$dock" Korvel || fail "$row: pinned afterwards: $(dock_favorites "$dock")"
      fi
      assert [ -e "$HOME/.korvel/launcher" ]
      dock_holds "$dock" firefox || fail "$row: other favourite lost: $(dock_favorites "$dock")"
    done
    # The pin on one never reached the other.
    if [[ $dock == dash ]]; then
      run gsettings get com.canonical.Unity.Launcher favorites
      assert_failure
    else
      run gsettings get org.gnome.shell favorite-apps
      assert_failure
    fi
    standin_stop
  done
}

@test "a desktop with no dock that install serves gets no pin and no marker of one, whatever the schemas installed" {
  # The test desktop has the dash's schema and the Unity launcher; Xfce runs.
  standin_start --no-firefox
  install_archive
  XDG_CURRENT_DESKTOP=XFCE run_install -st tok
  assert_success
  assert [ ! -e "$HOME/.korvel/launcher" ]
  ! dock_holds dash Korvel || fail "pinned on the dash: $(dock_favorites dash)"
  ! dock_holds unity Korvel || fail "pinned on the Unity launcher: $(dock_favorites unity)"
}

@test "each run asks once which dock serves: an install, a reinstall and the earlier uninstaller it runs, the uninstall" {
  standin_start --no-firefox
  install_archive
  standin_name_queries_start
  # The runs and how many questions about the desktop's shells (a name, or
  # the list of them) the bus has had after each.
  run_install
  assert_success
  assert_equal "install: $(standin_name_queries | grep -c "")" "install: 1"
  has_favorite
  run_install
  assert_success
  assert_equal "reinstall: $(standin_name_queries | grep -c "")" "reinstall: 3"
  has_favorite
  run "$HOME/Korvel/uninstall" 3>&-
  assert_success
  assert_equal "uninstall: $(standin_name_queries | grep -c "")" "uninstall: 4"
  refute has_favorite
}

@test "without Unity, Compiz and Firefox the install still completes and starts the application" {
  standin_start --no-unity --no-compiz --no-firefox
  install_archive
  run_install -st tok
  assert_success
  wait_app_records 1
  assert_equal "$(app_last .args)" "$(json_args -st tok)"
}

@test "the application starts with hangups already ignored, so a terminal that closes at once cannot end it" {
  standin_start --no-firefox
  install_archive
  # The hangup of a session that ends with the installer, arriving after the
  # fork but before nohup has run.
  mkdir -p -- "$BATS_TEST_TMPDIR/bin"
  printf '#!/bin/bash\nkill -HUP $$\nexec /usr/bin/nohup "$@"\n' >"$BATS_TEST_TMPDIR/bin/nohup"
  chmod +x "$BATS_TEST_TMPDIR/bin/nohup"
  PATH=$BATS_TEST_TMPDIR/bin:$PATH run_install -st tok
  assert_success
  wait_app_records 1
  assert_equal "$(app_last .args)" "$(json_args -st tok)"
}

@test "a home the menu entry cannot carry is refused before anything changes, named in one line" {
  standin_start
  install_archive
  local home shown real_home=$HOME
  # HOME|the reason
  local -a cases=(
    "relative/home|is not an absolute path"
    "|is not an absolute path"
    "$BATS_TEST_TMPDIR/line"$'\n'"feed|holds a control character, which no menu entry can carry"
    "$BATS_TEST_TMPDIR/esc"$'\e'"ape|holds a control character, which no menu entry can carry"
    "$BATS_TEST_TMPDIR/latin"$'\xe9'"1|is not valid UTF-8, which a menu entry needs"
    "$BATS_TEST_TMPDIR/100%|holds \"%\", with which desktops cannot start a program from a menu entry"
  )
  local case
  for case in "${cases[@]}"; do
    home=${case%%|*}
    [[ $home != /* ]] || mkdir -p -- "$home"
    HOME=$home run --separate-stderr "$EXTRACT/install" -st tok 3>&-
    assert_equal "$status" 1
    shown=${home@Q}
    assert_equal "$stderr" "Korvel could not be installed: the home directory $shown ${case#*|}"
    [[ $home != /* ]] || assert_equal "$(ls -A -- "$home")" ""
  done
  assert_equal "$(ls -A)" ""
  assert [ ! -e "$real_home/Korvel" ]
  assert [ ! -e "$XDG_DATA_HOME/applications/Korvel.desktop" ]
}

@test "with umask 000 nothing the install makes is writable by group or others; the application gets the user's umask" {
  standin_start
  install_archive
  touch "$BATS_TEST_TMPDIR/before"
  (umask 000 && "$EXTRACT/install" -st tok 3>&-)
  wait_app_records 1
  run find "$HOME" -newer "$BATS_TEST_TMPDIR/before" -perm /022 ! -type l
  assert_output ""
  # Everything that matters was made, and looked at.
  assert [ -f "$HOME/Korvel/install.log" ]
  assert [ -f "$XDG_DATA_HOME/applications/Korvel.desktop" ]
  assert [ -f "$XDG_DATA_HOME/icons/hicolor/128x128/apps/Brenmoor.png" ]
  run grep -x 'Umask:.*' "/proc/$(pgrep -x -u "$(id -u)" -n Korvel)/status"
  assert_output $'Umask:\t0000'
}

@test "relative XDG base directories are ignored: the defaults take everything, the working directory nothing" {
  standin_start
  install_archive
  XDG_DATA_HOME=data XDG_CONFIG_HOME=./config XDG_CACHE_HOME=cache run_install -st tok
  assert_success
  wait_app_records 1
  assert_equal "$(ls -A)" ""
  assert [ -f "$HOME/.local/share/applications/Korvel.desktop" ]
  assert [ -f "$HOME/.local/share/icons/hicolor/128x128/apps/Brenmoor.png" ]
  run grep -x "x-scheme-handler/brenmoor=Korvel.desktop" "$HOME/.config/mimeapps.list"
  assert_success

  # The uninstall takes them from the same places, and writes nothing here.
  XDG_DATA_HOME=data XDG_CONFIG_HOME=./config XDG_CACHE_HOME=cache run "$HOME/Korvel/uninstall"
  assert_success
  assert_equal "$(ls -A)" ""
  assert [ ! -e "$HOME/.local/share/applications/Korvel.desktop" ]
  run grep -rsF Korvel.desktop -- "$HOME/.config/mimeapps.list" "$HOME/.local/share/applications"
  assert_output ""
}

@test "a home holding blanks, quotes and characters special to the shell: installed, nothing in the working directory" {
  local home="$BATS_TEST_TMPDIR/my h&o\\m|e[1]x/sub'q\$v\"w;\`b\`*?#~(p)"
  standin_start --home "$home"
  install_archive
  run_install -st tok
  assert_success
  wait_app_records 1
  assert_equal "$(app_last .cwd)" "$(app_dir_json)"
  assert_equal "$(app_last .args)" "$(json_args -st tok)"
  assert_equal "$(ls -A)" ""
  # xdg-desktop-menu, which would take the path apart, was not run.
  assert [ ! -e "$BATS_TEST_TMPDIR/my" ]
  assert [ ! -e "$HOME/.gnome" ]
  assert [ -f "$XDG_DATA_HOME/applications/Korvel.desktop" ]

  # Nor by the uninstall, which takes the entry away all the same.
  run "$HOME/Korvel/uninstall"
  assert_success
  assert_equal "$(ls -A)" ""
  assert [ ! -e "$BATS_TEST_TMPDIR/my" ]
  assert [ ! -e "$XDG_DATA_HOME/applications/Korvel.desktop" ]
  assert [ ! -e "$HOME/Korvel" ]
}
