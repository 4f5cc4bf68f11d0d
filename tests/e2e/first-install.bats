#!/usr/bin/env bats
# A new user's first install, end to end: the built package file, copied under
# a name that carries a token, started from a download directory in a fresh
# test desktop with the real xdg-utils, fontconfig, gsettings and session bus.
# The install runs once for the file; each test checks one thing it promised.
# shellcheck disable=SC2154 # bats' run sets status, output and lines

load '../lib/common'
load '../standin-desktop/desktop'
load 'e2e'

TOKEN=e2e-4f1c9a

setup_file() {
  e2e_require_package
  standin_start --root "$BATS_FILE_TMPDIR/desktop"
  export RUN_TMPDIR="$BATS_FILE_TMPDIR/tmp" RUN_OUT="$BATS_FILE_TMPDIR/out"
  mkdir -p -- "$RUN_TMPDIR"
  local package
  package=$(e2e_package "$BATS_FILE_TMPDIR/Downloads" "Korvel_installer_${TOKEN}.lin")
  local status=0
  (cd "$BATS_FILE_TMPDIR/Downloads" && TMPDIR=$RUN_TMPDIR timeout 300 "./${package##*/}") \
    >"$RUN_OUT.stdout" 2>"$RUN_OUT.stderr" || status=$?
  printf '%s\n' "$status" >"$RUN_OUT.status"
  wait_app_records 1
  export ARCHIVE_ROOT="$BATS_FILE_TMPDIR/archive"
  BATS_TEST_TMPDIR=$BATS_FILE_TMPDIR e2e_archive_root "$ARCHIVE_ROOT"
}

teardown_file() {
  e2e_stop_apps
  standin_stop
}

@test "the package prints its banner, ends with 0 and leaves no payload file or extraction directory" {
  run cat "$RUN_OUT.status"
  assert_output 0
  run head -n 1 "$RUN_OUT.stdout"
  assert_output "Installing Korvel..."
  run ls -A "$RUN_TMPDIR"
  assert_output ""
}

@test "install.log lists exactly what was created, in the order of creation" {
  # ...and nothing else lies in the application directory.
  e2e_assert_clean_install "$ARCHIVE_ROOT"
}

@test "the installed files have the archive's content and modes, less the umask" {
  local src="$ARCHIVE_ROOT/$APP_NAME" dest="$HOME/$APP_NAME"
  # Besides the archive's files: the log, and install's record of the
  # desktop's places for the uninstall.
  run diff -r "$src" "$dest"
  assert_output "$(printf 'Only in %s: %s\n' "$dest" desktop-files.before "$dest" install.log)"
  run diff <(cd "$src" && find . -printf '%m %y %P\n' | sort) \
    <(cd "$dest" && find . ! -name install.log ! -name desktop-files.before -printf '%m %y %P\n' | sort)
  assert_success
  assert [ -x "$dest/$APP_NAME" ]
  assert [ -x "$dest/uninstall" ]
  assert [ -x "$dest/jq" ]
}

@test "the menu entry is registered, runs the installed application in its directory, declares brenmoor and passes desktop-file-validate" {
  local entry="$XDG_DATA_HOME/applications/$DESKTOP_FILE"
  assert [ -f "$entry" ]
  run grep -x -e "Exec=$HOME/$APP_NAME/$APP_NAME %u" -e "Path=$HOME/$APP_NAME" -e "Icon=Brenmoor" -e "Name=Korvel" \
    -e "MimeType=x-scheme-handler/tel;x-scheme-handler/callto;x-scheme-handler/$SCHEME;" "$entry"
  assert_equal "${#lines[@]}" 5
  run desktop-file-validate "$entry"
  assert_success
  refute_output --partial "error:"
}

@test "the icons are registered at each size, with the archive's images" {
  local theme="$XDG_DATA_HOME/icons/hicolor" size name
  local -a missing=()
  for size in "${APP_ICON_SIZES[@]}"; do
    cmp -s "$ARCHIVE_ROOT/icons/apps/${size}x${size}/Brenmoor.png" \
      "$theme/${size}x${size}/apps/Brenmoor.png" || missing+=("apps/$size/Brenmoor")
  done
  for size in "${STATUS_ICON_SIZES[@]}"; do
    for name in "${STATUS_ICONS[@]}"; do
      cmp -s "$ARCHIVE_ROOT/icons/status/${size}x${size}/$name.png" \
        "$theme/${size}x${size}/status/$name.png" || missing+=("status/$size/$name")
    done
  done
  assert_equal "${missing[*]}" ""
}

@test "the icons are the files, modes and cache that xdg-icon-resource, one run an icon, places" {
  # The same registrations, by the release's own tool, into a data home of
  # their own, in the install's order; then its one forceupdate.
  local tool=$BATS_TEST_TMPDIR/tool context size_dir png
  for context in "$ARCHIVE_ROOT"/icons/*/; do
    context=${context%/}
    for size_dir in "$context"/*/; do
      size_dir=${size_dir%/}
      for png in "$size_dir"/*.png; do
        XDG_DATA_HOME=$tool xdg-icon-resource install --noupdate --novendor --context "${context##*/}" \
          --size "$(basename -- "${size_dir%x*}")" "$png"
      done
    done
  done
  XDG_DATA_HOME=$tool xdg-icon-resource forceupdate
  icons_state() { # <data home>
    (cd -- "$1/icons" && find . -printf '%y %m %p\n' | LC_ALL=C sort &&
      find . -type f -exec md5sum -- {} + | LC_ALL=C sort -k 2)
  }
  assert_equal "$(icons_state "$XDG_DATA_HOME")" "$(icons_state "$tool")"
}

@test "the application is the default handler of brenmoor: URLs" {
  run xdg-mime query default "x-scheme-handler/$SCHEME"
  assert_success
  assert_output "$DESKTOP_FILE"
}

@test "the fonts are in ~/.fonts and fontconfig lists them" {
  local font
  for font in "${FONTS[@]}"; do
    cmp "$ARCHIVE_ROOT/.fonts/$font" "$HOME/.fonts/$font"
    run fc-list : file
    assert_line "$HOME/.fonts/$font: "
  done
  run fc-list : family
  assert_line --partial "Open Sans"
}

@test "the application is pinned to the Unity launcher and the marker file is made" {
  run gsettings get com.canonical.Unity.Launcher favorites
  assert_output --partial "'application://$DESKTOP_FILE'"
  assert [ -f "$HOME/.korvel/launcher" ]
}

@test "ignore-hints-when-maximized is false in every Compiz profile" {
  local list profile
  local -a profiles=()
  list=$(gsettings get org.compiz existing-profiles)
  list=${list//[\[\]\']/}
  IFS=',' read -r -a profiles <<<"$list"
  assert [ "${#profiles[@]}" -ge 2 ]
  for profile in "${profiles[@]}"; do
    profile=${profile# }
    run gsettings get "org.compiz.core:/org/compiz/profiles/$profile/plugins/core/" ignore-hints-when-maximized
    assert_output false
  done
}

@test "the application runs from its directory with exactly -st and the token" {
  local -a pids=()
  mapfile -t pids < <(e2e_app_pids)
  assert_equal "${#pids[@]}" 1
  run e2e_app_args "${pids[0]}"
  assert_output "[\"-st\",\"$TOKEN\"]"
  run readlink "/proc/${pids[0]}/exe"
  assert_output "$(readlink -f "$HOME/$APP_NAME/$APP_NAME")"
  run readlink "/proc/${pids[0]}/cwd"
  assert_output "$(readlink -f "$HOME/$APP_NAME")"
  run e2e_log_line 1
  assert_output "{\"args\":[\"-st\",\"$TOKEN\"],\"cwd\":\"$(readlink -f "$HOME/$APP_NAME")\"}"
}

@test "a brenmoor: URL opened the GNOME way starts the installed application with exactly that URL, in its directory" {
  local url='brenmoor:call?number=+4930%2012345&name=A%20B'
  local before opener
  local -a openers=("gio open" "xdg-open")
  for opener in "${openers[@]}"; do
    e2e_stop_apps
    before=$(wc -l <"$HOME/.korvel/$APP_NAME.log")
    # shellcheck disable=SC2086 # the opener is a command and its words
    XDG_CURRENT_DESKTOP=GNOME timeout 30 $opener "$url"
    wait_app_records $((before + 1))
    run e2e_log_line -1
    assert_output "{\"args\":[\"$url\"],\"cwd\":\"$(readlink -f "$HOME/$APP_NAME")\"}"
    e2e_wait_app_count 1
  done
}
