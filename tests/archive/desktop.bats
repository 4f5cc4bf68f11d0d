#!/usr/bin/env bats
# The desktop module: the running menus' reload, watched with GIO's file
# monitor, and the desktop tools' noise.
# shellcheck disable=SC2154 # bats' run sets output, lines and stderr

bats_require_minimum_version 1.5.0

load '../lib/common'
load '../standin-desktop/desktop'
load 'library-helpers'

setup() {
  library_setup
}

teardown() {
  standin_stop
}

# merge_watch <dir>...: watches each directory with GIO's file monitor, the one
# the desktops' menus use, into $BATS_TEST_TMPDIR/watch.N, and waits until
# every watch reports.
merge_watch() {
  local n=0 dir
  WATCHES=()
  for dir in "$@"; do
    # Appended, so that the file can be emptied once the watch is up.
    gio monitor -- "$dir" >>"$BATS_TEST_TMPDIR/watch.$n" 2>&1 3>&- &
    WATCHES+=("$!")
    wait_for 50 watch_reports "$dir" "$BATS_TEST_TMPDIR/watch.$n" || fail "no watch on $dir"
    : >"$BATS_TEST_TMPDIR/watch.$n"
    n=$((n + 1))
  done
}

watch_reports() { # <dir> <watch file>: a file made in the directory shows in the watch
  : >"$1/.ready" && rm -f -- "$1/.ready"
  grep -q '/\.ready: deleted$' -- "$2"
}

merge_watch_stop() {
  sleep 0.5
  kill "${WATCHES[@]}" 2>/dev/null || :
  wait "${WATCHES[@]}" 2>/dev/null || :
}

# watched_flashes <n>: the names of the files the watch N saw made and
# removed, one a line, in the order seen.
watched_flashes() {
  sed -n 's|^.*/\([^/.][^/]*\): created$|\1|p' -- "$BATS_TEST_TMPDIR/watch.$1" |
    while read -r name; do
      grep -q "/$name: deleted\$" -- "$BATS_TEST_TMPDIR/watch.$1" && printf '%s\n' "$name"
    done
}

@test "menus reload: a .menu file comes and goes once in each merge directory that is there and writable, and nothing stays" {
  standin_start --no-unity --no-compiz --no-firefox
  local menus=$XDG_CONFIG_HOME/menus before
  mkdir -p -- "$menus/applications-merged" "$menus/mate-applications-merged" "$menus/kde-applications-merged" \
    "$menus/applications-merged.old"
  : >"$menus/applications-merged/xdg-desktop-menu-dummy.menu"
  # Cinnamon's link to the common one is the same directory: once.
  ln -s -- "$menus/applications-merged" "$menus/cinnamon-applications-merged"
  ln -s -- "$menus/nowhere" "$menus/gnome-applications-merged"
  merge_watch "$menus/applications-merged" "$menus/mate-applications-merged" "$menus/kde-applications-merged" \
    "$menus/applications-merged.old"
  chmod a-w -- "$menus/kde-applications-merged"
  before=$(find "$HOME" -printf '%y %p %l\n' | sort)

  run DesktopMenusReload
  merge_watch_stop
  chmod u+w -- "$menus/kde-applications-merged"
  assert_success
  assert_output ""
  run watched_flashes 0
  assert_output --regexp '^korvel-menu-reload\.[0-9]+\.[0-9]+\.menu$'
  run watched_flashes 1
  assert_output --regexp '^korvel-menu-reload\.[0-9]+\.[0-9]+\.menu$'
  run watched_flashes 2
  assert_output ""
  run watched_flashes 3
  assert_output ""
  assert_equal "$(find "$HOME" -printf '%y %p %l\n' | sort)" "$before"
}

@test "menus reload: without a menus directory or a merge directory nothing is made" {
  standin_start --no-unity --no-compiz --no-firefox
  local before layout
  for layout in none menus; do
    [[ $layout == none ]] || mkdir -p -- "$XDG_CONFIG_HOME/menus"
    before=$(find "$HOME" -printf '%y %p %l\n' | sort)
    run DesktopMenusReload
    assert_success
    assert_equal "$(find "$HOME" -printf '%y %p %l\n' | sort)" "$before"
  done
}

# noisy_tool <status>: what xdg-mime 1.2 prints under KDE Plasma 6 (dash's
# and bash's words for the missing qtpaths) around lines that tell of a fault,
# the last one without a newline; standard output carries a line too.
noisy_tool() {
  echo "the answer"
  echo "/usr/bin/xdg-mime: 856: qtpaths: not found" >&2
  echo "xdg-mime: cannot write ~/.config/mimeapps.list" >&2
  echo "/usr/bin/xdg-mime: line 856: qtpaths: command not found" >&2
  echo "/usr/bin/xdg-mime: 856: qtpaths: not found, and more" >&2
  printf 'qtpaths: not found' >&2
  return "$1"
}

@test "desktop tools: the known noise stays off standard error, every other line and the status come through" {
  local code
  for code in 0 3; do
    run --separate-stderr DesktopToolRun noisy_tool "$code"
    assert_equal "$status" "$code"
    assert_output "the answer"
    assert_equal "$stderr" "$(printf '%s\n' "xdg-mime: cannot write ~/.config/mimeapps.list" \
      "/usr/bin/xdg-mime: 856: qtpaths: not found, and more" "qtpaths: not found")"
  done
}
