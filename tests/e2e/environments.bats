#!/usr/bin/env bats
# The package in the environments that break installers: a home and a
# temporary directory whose paths hold characters special to the shell and to
# sed, a temporary directory with a blank, one mounted noexec, and a package
# name without a token next to a LaunchParams.cfg.
# shellcheck disable=SC2154 # bats' run sets status, output and lines

load '../lib/common'
load '../standin-desktop/desktop'
load 'e2e'

setup() {
  e2e_require_package
  DOWNLOADS=$BATS_TEST_TMPDIR/Downloads
}

teardown() {
  e2e_stop_apps
  standin_stop
}

# assert_installed <args as a JSON array> [--no-menu]: the application
# directory under its log, the registrations, and the application running
# with <args>. --no-menu: no menu entry was registered, so xdg-mime, which
# answers only for installed entries, is not asked; the association is
# looked for in its file instead.
assert_installed() {
  local args=$1 menu=${2-}
  run cat "$HOME/$APP_NAME/install.log"
  assert_output "$(e2e_expected_log "$HOME" "$KORVEL_BUILD_DIR/package/archive/$APP_NAME")"
  wait_app_records 1
  e2e_wait_app_count 1
  run e2e_app_args "$(e2e_app_pids)"
  assert_output "$args"
  run readlink "/proc/$(e2e_app_pids)/cwd"
  assert_output "$(readlink -f "$HOME/$APP_NAME")"
  if [[ $menu == --no-menu ]]; then
    run grep -xF "x-scheme-handler/$SCHEME=$DESKTOP_FILE" "$XDG_CONFIG_HOME/mimeapps.list"
    assert_success
  else
    run xdg-mime query default "x-scheme-handler/$SCHEME"
    assert_output "$DESKTOP_FILE"
  fi
  run fc-list : file
  assert_line "$HOME/.fonts/OpenSansRegular.ttf: "
  assert [ -f "$XDG_DATA_HOME/icons/hicolor/128x128/apps/Brenmoor.png" ]
  assert [ -f "$XDG_DATA_HOME/icons/hicolor/16x16/status/BrenmoorIdle.png" ]
  run standin_favorites
  assert_output --partial "'application://$DESKTOP_FILE'"
}

# launch_link <gio-open|gtk-launch|xdg-open> <url>: opens the link the way a
# desktop does, from the root directory, bounded. gtk-launch needs a display:
# GTK's own broadway display server, private to the desktop's runtime
# directory, gives it one.
launch_link() {
  local status=0 display=$((RANDOM % 1000 + 100))
  case $1 in
    gio-open) (cd / && timeout 30 gio open "$2") </dev/null >/dev/null 2>&1 3>&- || status=$? ;;
    xdg-open) (cd / && XDG_CURRENT_DESKTOP=GNOME timeout 30 xdg-open "$2") </dev/null >/dev/null 2>&1 3>&- || status=$? ;;
    gtk-launch)
      broadwayd --unixsocket "$XDG_RUNTIME_DIR/broadway-http" ":$display" </dev/null >/dev/null 2>&1 3>&- &
      local server=$!
      wait_for 50 test -S "$XDG_RUNTIME_DIR/broadway$((display + 1)).socket"
      (cd / && GDK_BACKEND=broadway BROADWAY_DISPLAY=":$display" timeout 30 gtk-launch "$DESKTOP_FILE" "$2") \
        </dev/null >/dev/null 2>&1 3>&- || status=$?
      kill "$server" 2>/dev/null
      wait "$server" 2>/dev/null
      ;;
  esac
  return "$status"
}

# assert_links_start_app: each way of opening a brenmoor: link starts the
# installed application with the link, in its directory.
assert_links_start_app() {
  local launcher records url='brenmoor:join?id=42&pin=7'
  e2e_stop_apps
  for launcher in gio-open gtk-launch xdg-open; do
    # GTK's launcher and display server belong to a GTK desktop, which the
    # other releases' roots do not hold.
    if [[ $launcher == gtk-launch ]] && { ! command -v gtk-launch || ! command -v broadwayd; } >/dev/null; then
      continue
    fi
    records=$(app_records)
    launch_link "$launcher" "$url" || fail "$launcher: status $? with HOME $HOME"
    wait_app_records $((records + 1)) || fail "$launcher started nothing with HOME $HOME"
    run e2e_log_line -1
    assert_output "$(jq -cn --arg u "$url" --arg d "$(readlink -f "$HOME/$APP_NAME")" '{args: [$u], cwd: $d}')"
    e2e_stop_apps
  done
}

@test "a home and a temporary directory holding &, |, \$, [, ] and quotes" {
  local special=$'&|$[x]\'q"'
  standin_start --root "$BATS_TEST_TMPDIR/desktop" --home "$BATS_TEST_TMPDIR/home${special}"
  local tmp="$BATS_TEST_TMPDIR/tmp${special}" token="tok${special}" package
  package=$(e2e_package "$DOWNLOADS" "Korvel_installer_${token}.lin")

  e2e_run_package "$package" "$tmp"
  assert_success
  assert_output "Installing Korvel..."
  assert_installed "$(jq -cn --arg t "$token" '["-st", $t]')"
  run ls -A "$tmp"
  assert_output ""
  assert_links_start_app
}

@test "homes with blanks, quotes, \$, \\, patterns and &|;: the menu entry and brenmoor: links start the application" {
  local -a homes=("my home" "a\"b'c\$d\\e" "x*?[y]&|;z\`#~(q)" "all of it: \"'\$\\*?[]&|; \`")
  local home package entry
  local -a stray
  package=$(e2e_package "$DOWNLOADS" "Korvel_installer_t1.lin")
  for home in "${homes[@]}"; do
    standin_start --root "$BATS_TEST_TMPDIR/desktop" --home "$BATS_TEST_TMPDIR/desktop/$home"
    e2e_run_package "$package" "$BATS_TEST_TMPDIR/tmp"
    assert_success
    wait_app_records 1
    # Nothing in the download directory but the package, nothing beside the home.
    assert_equal "$home: $(ls -A "$DOWNLOADS")" "$home: ${package##*/}"
    stray=()
    for entry in "$BATS_TEST_TMPDIR/desktop"/*; do
      case ${entry##*/} in
        state | run | schemas | share | "$home") ;;
        *) stray+=("${entry##*/}") ;;
      esac
    done
    assert_equal "$home: ${stray[*]}" "$home: "
    assert_links_start_app
    e2e_stop_apps
    standin_stop
    rm -rf -- "$BATS_TEST_TMPDIR/desktop"
  done
}

@test "a temporary directory with a blank in its path" {
  standin_start --root "$BATS_TEST_TMPDIR/desktop"
  local tmp="$BATS_TEST_TMPDIR/temporary files" package
  package=$(e2e_package "$DOWNLOADS" "Korvel_installer_blank-tmp.lin")

  e2e_run_package "$package" "$tmp"
  assert_success
  assert_output "Installing Korvel..."
  # xdg-desktop-menu (xdg-utils 1.1.3 and 1.2.1) registers nothing when the
  # entry's path (here in the extraction directory) holds a blank; install
  # puts the entry in place itself.
  assert_installed '["-st","blank-tmp"]'
  assert [ -f "$XDG_DATA_HOME/applications/$DESKTOP_FILE" ]
  run ls -A "$tmp"
  assert_output ""
}

@test "a temporary directory mounted noexec" {
  "$BATS_TEST_DIRNAME/with-noexec-tmpdir" --check ||
    skip "this machine allows no unprivileged user and mount namespaces"
  standin_start --root "$BATS_TEST_TMPDIR/desktop"
  local tmp="$BATS_TEST_TMPDIR/noexec" package
  mkdir -p -- "$tmp"
  package=$(e2e_package "$DOWNLOADS" "Korvel_installer_noexec.lin")

  # The checks of the temporary directory run where the mount is seen.
  # shellcheck disable=SC2016 # expanded by the inner shell
  run --separate-stderr "$BATS_TEST_DIRNAME/with-noexec-tmpdir" "$tmp" bash -c '
    findmnt -no OPTIONS -T "$TMPDIR"
    cd "$1" && timeout 300 "./$2"
    echo "status=$?"
    echo "left=$(ls -A "$TMPDIR")"' _ "$DOWNLOADS" "${package##*/}"
  assert_success
  assert_line --index 0 --regexp '(^|,)noexec(,|$)'
  assert_line --index 1 "Installing Korvel..."
  assert_line --index 2 "status=0"
  assert_line --index 3 "left="
  assert_installed '["-st","noexec"]'
}

@test "a home mounted noexec: the failure is named and nothing of Korvel is left registered or installed" {
  "$BATS_TEST_DIRNAME/with-noexec-tmpdir" --check ||
    skip "this machine allows no unprivileged user and mount namespaces"
  local mnt="$BATS_TEST_TMPDIR/noexec" package
  mkdir -p -- "$mnt"
  package=$(e2e_package "$DOWNLOADS" "Korvel_installer_noexec.lin")

  # The desktop, its home and the checks all live where the mount is seen.
  # shellcheck disable=SC2016 # expanded by the inner shell
  run --separate-stderr "$BATS_TEST_DIRNAME/with-noexec-tmpdir" "$mnt" bash -c '
    source "$3/standin-desktop/desktop.bash"
    standin_start --root "$TMPDIR/desktop" --home "$TMPDIR/home" --no-firefox >&2 || exit 9
    findmnt -no OPTIONS -T "$HOME"
    cd "$1" && timeout 300 "./$2"
    echo "status=$?"
    echo "handler=$(xdg-mime query default x-scheme-handler/brenmoor)"
    echo "entries=$(grep -rlsF Korvel.desktop -- "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME" "$HOME/.gnome")"
    echo "favorites=$(standin_favorites)"
    echo "left=$(ls -A "$HOME/Korvel" 2>&1)"
    standin_stop' _ "$DOWNLOADS" "${package##*/}" "$(dirname -- "$BATS_TEST_DIRNAME")"
  assert_success
  assert_line --index 0 --regexp '(^|,)noexec(,|$)'
  assert_line --index 1 "Installing Korvel..."
  assert_line --index 2 "status=1"
  assert_line --index 3 "handler="
  assert_line --index 4 "entries="
  refute_line --regexp '^favorites=.*Korvel[.]desktop'
  assert_line --regexp "^left=.*No such file or directory"
  assert_equal "$(printf '%s\n' "$stderr" | tail -n 1)" \
    "Korvel could not be installed: could not start the application: ~/Korvel/Korvel may not be run (no permission to execute it, or its file system is mounted noexec)"
}

@test "a package without a token takes its launch arguments from LaunchParams.cfg in the current directory" {
  standin_start --root "$BATS_TEST_TMPDIR/desktop"
  local package password=$'p w$(id)`id`\'"&|[\\'
  package=$(e2e_package "$DOWNLOADS" "Korvel_installer.lin")
  printf '%s\n' "[Launch]" "shared_token=from-file" "meetingID=4711 ; the weekly call" \
    "rememberMe=0" "login=jane doe" "password=$password" >"$DOWNLOADS/LaunchParams.cfg"

  e2e_run_package "$package" "$BATS_TEST_TMPDIR/tmp"
  assert_success
  assert_installed "$(jq -cn --arg p "$password" '["-st","from-file","-j","4711 ","-p","-s","jane doe",$p]')"
  assert [ ! -e "$DOWNLOADS/LaunchParams.cfg" ]
}

@test "a package name whose token would be several words or an option: named, installed without it" {
  standin_start --root "$BATS_TEST_TMPDIR/desktop"
  local package name
  for name in "Korvel_installer_tok1 -j 666 -s attacker@evil hunter2.lin" "Korvel_installer_-j evil (1).lin"; do
    package=$(e2e_package "$DOWNLOADS" "$name")
    e2e_run_package "$package" "$BATS_TEST_TMPDIR/tmp"
    assert_success
    assert_output "Installing Korvel..."
    assert_equal "$name: $stderr" "$name: Korvel: the invocation token in this file's name is left out: it holds a blank or a control character, or begins with \"-\""
    e2e_wait_app_count 1
    run e2e_app_args "$(e2e_app_pids)"
    assert_output '[]'
    rm -f -- "$package"
  done
}
