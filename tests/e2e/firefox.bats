#!/usr/bin/env bats
# A real browser follows a brenmoor: link: Debian's Firefox ESR, headless, in
# the test desktop, opens a page served on 127.0.0.1 whose script sends it to
# "brenmoor:join?meeting=42". After the install, Firefox hands the URL to the
# installed menu entry through GIO and the application starts with it, in its
# own directory; after the uninstall, Firefox starts again with the same
# profile, keeps its other handlers and starts nothing.
# shellcheck disable=SC2154 # bats' run sets status, output and lines

load '../lib/common'
load '../standin-desktop/desktop'
load 'e2e'
load 'firefox-helpers'

LINK='brenmoor:join?meeting=42'

setup_file() {
  e2e_require_package
  command -v firefox-esr >/dev/null || {
    echo "firefox: firefox-esr is not installed (scripts/setup installs it)" >&2
    return 1
  }
  standin_start --root "$BATS_FILE_TMPDIR/desktop" --no-firefox
  firefox_profile "$HOME/.mozilla/firefox" e2e.default
  firefox_serve "$BATS_FILE_TMPDIR/www" "$LINK"
  local package
  mkdir -p -- "$BATS_FILE_TMPDIR/tmp"
  package=$(e2e_package "$BATS_FILE_TMPDIR/Downloads" "Korvel_installer_e2e-ff.lin")
  (cd "$BATS_FILE_TMPDIR/Downloads" && TMPDIR=$BATS_FILE_TMPDIR/tmp timeout 300 "./${package##*/}") \
    >"$BATS_FILE_TMPDIR/install.out" 2>&1
  wait_app_records 1
  # Only a start through the link counts from here on.
  e2e_stop_apps
}

teardown() {
  firefox_stop
}

teardown_file() {
  firefox_stop
  firefox_serve_stop
  e2e_stop_apps
  standin_stop
}

@test "after the install, Firefox's brenmoor: link starts the application with the URL, in ~/Korvel" {
  local records
  records=$(app_records)
  # Firefox runs somewhere else: the menu entry decides the directory.
  firefox_start "$BATS_FILE_TMPDIR/www"
  wait_app_records $((records + 1))
  run e2e_log_line -1
  assert_output "{\"args\":[\"$LINK\"],\"cwd\":\"$(readlink -f "$HOME/$APP_NAME")\"}"
  e2e_wait_app_count 1
}

@test "after the uninstall, Firefox starts again with the rewritten handlers.json, keeps the others, and the link starts nothing" {
  e2e_stop_apps
  run --separate-stderr timeout 300 "$HOME/$APP_NAME/uninstall"
  assert_success
  local handlers="$FIREFOX_PROFILE/handlers.json" records followed
  run jq -c '.schemes | keys' "$handlers"
  assert_output '["irc","mailto","web+brenmoor"]'

  records=$(app_records)
  followed=$(firefox_followed)
  firefox_start "$BATS_FILE_TMPDIR/www"
  # The page reports back once Firefox has dealt with the link.
  wait_for 200 firefox_followed_at_least $((followed + 1)) ||
    fail "the page never reported back: $(cat "$FIREFOX_SERVER_LOG")"
  firefox_stop
  assert_equal "$(app_records)" "$records"
  run e2e_app_pids
  assert_output ""
  # A handlers.json that Firefox could not read would be set aside as
  # handlers.json.corrupt and replaced by one without the user's handlers.
  run ls -A "$FIREFOX_PROFILE"
  refute_output --partial corrupt
  run jq -c '[.schemes.mailto.handlers[1].name, .schemes["web+brenmoor"].handlers[0].name, (.schemes | has("brenmoor"))]' "$handlers"
  assert_output '["Gmail","Brenmoor Web",false]'
}
