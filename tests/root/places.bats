#!/usr/bin/env bats
# Whose home and whose places, with the real users involved: root's install
# and uninstall (root's own home, and a user's home kept by `sudo -E`), a HOME
# of another user's, and places of the test user's home that lead to where a
# second real user can write, or that a group with that user in it can write.
# Each is refused before anything changes; a group of the user's own is not.
# shellcheck disable=SC2154 # bats' run sets status, output and lines
# shellcheck disable=SC2016 # single-quoted scripts expand in the shell they go to
# shellcheck disable=SC2088 # the lines name the home as the user sees it

load '../lib/common'
bats_require_minimum_version 1.5.0

setup() {
  ((EUID == 0)) || skip "root and a second user are needed"
  root_suite_users
  # Below root's own directory, not /tmp: a place outside the home counts
  # with every directory up from /, and /tmp is writable by every user. The
  # other user's directories lie beside the test user's desktops.
  ROOT=$(mktemp -d /run/korvel-places.XXXXXX)
  chmod 0755 -- "$ROOT"
  install -d -m 0755 -- "$ROOT/other"
  install -d -o "$OTHER_USER" -m 0777 -- "$ROOT/other/open"
  # Shared as /tmp is: root's, sticky and writable by every user.
  install -d -m 1777 -- "$ROOT/sticky"
  readable_parts
  new_desktop first
}

# readable_parts: what the test user runs, copied where it can read it
# (READABLE): the checkout may lie in root's 0700 home.
readable_parts() {
  READABLE=$ROOT/readable
  mkdir -p -- "$READABLE/source" "$READABLE/build/package"
  cp -R -- "$KORVEL_SOURCE_DIR/tests" "$READABLE/source/tests"
  cp -R -- "$KORVEL_BUILD_DIR/package/archive" "$READABLE/build/package/archive"
  chmod -R a+rX -- "$READABLE"
}

teardown() {
  [[ -z ${ROOT-} ]] || rm -rf -- "$ROOT"
}

# new_desktop <name>: makes the test user's desktop root DESK and its home
# UHOME, so that root can give a place in it to another group before the
# install.
new_desktop() {
  DESK=$ROOT/$1
  UHOME=$DESK/home
  install -d -o "$TEST_USER" -g "$(id -gn "$TEST_USER")" -m 0755 -- "$DESK" "$UHOME" \
    "$UHOME/.local" "$UHOME/.local/share"
}

# as_test_user <command> [arg...]: the command as the test user.
as_test_user() {
  runuser -u "$TEST_USER" -- "$@"
}

# install_in_home: as the test user, runs a copy of the staged archive's
# install in a test desktop in DESK, whose home is UHOME, and prints
# "status=N" and its standard error.
install_in_home() {
  run as_test_user env KORVEL_SOURCE_DIR="$READABLE/source" KORVEL_BUILD_DIR="$READABLE/build" \
    bash -c '
    source "$KORVEL_SOURCE_DIR/tests/standin-desktop/desktop.bash"
    standin_start --root "$1" --no-firefox >/dev/null || exit 1
    cp -R -- "$KORVEL_BUILD_DIR/package/archive" "$1/extract"
    status=0
    timeout 120 "$1/extract/install" 2>"$1/err" </dev/null >/dev/null 3>&- || status=$?
    printf "status=%s\n" "$status"
    cat -- "$1/err"
    standin_stop' _ "$DESK"
}

# home_listing <home>: every path below the home with its owner and mode.
home_listing() {
  find "$1" -mindepth 1 -printf '%P %u %m\n' | sort
}

@test "root's install and uninstall, in root's own home or a user's, refuse at once and write nothing anywhere" {
  local home marker before package dir
  local -a system=()
  cp -R -- "$KORVEL_BUILD_DIR/package/archive" "$ROOT/extract"
  marker=$ROOT/marker
  touch -- "$marker"
  sleep 1
  before=$(home_listing "$UHOME")
  for home in "$ROOT/root-home" "$UHOME"; do
    [[ $home == "$UHOME" ]] || mkdir -m 0700 -- "$home"
    # As `sudo -E` leaves it: root, with that HOME.
    run --separate-stderr env HOME="$home" TMPDIR="$ROOT/tmp-$RANDOM" "$ROOT/extract/install"
    assert_equal "$home: $status" "$home: 1"
    assert_equal "$stderr" "Korvel installs for one user: run it as that user, without sudo"
    run --separate-stderr env HOME="$home" "$ROOT/extract/Korvel/uninstall"
    assert_equal "$home: $status" "$home: 1"
    assert_equal "$stderr" "Korvel's uninstall removes one user's installation: run it as that user, without sudo"
  done
  # The whole package too: the launcher and its header leave nothing either.
  package=$ROOT/Korvel_installer_tok.lin
  cp -- "$KORVEL_BUILD_DIR/Korvel_installer.lin" "$package"
  mkdir -- "$ROOT/tmp"
  run --separate-stderr env HOME="$UHOME" TMPDIR="$ROOT/tmp" "$package"
  assert_failure
  assert_equal "$stderr" "Korvel installs for one user: run it as that user, without sudo"
  assert_equal "$(ls -A -- "$ROOT/tmp")" ""
  assert_equal "$(ls -A -- "$ROOT/root-home")" ""
  assert_equal "$(home_listing "$UHOME")" "$before"
  # Other runs may install packages meanwhile: only Korvel's names count.
  for dir in /usr/share/icons /usr/share/applications /usr/share/desktop-directories /etc/xdg/menus; do
    [[ ! -d $dir ]] || system+=("$dir")
  done
  run find "${system[@]}" -newer "$marker" '(' -iname '*korvel*' -o -iname '*brenmoor*' ')'
  assert_output ""
}

@test "a HOME that belongs to another user is refused before anything changes" {
  local other_home before
  other_home=$(getent passwd "$OTHER_USER" | cut -d: -f6)
  chmod 0755 -- "$other_home"
  before=$(home_listing "$other_home")
  run --separate-stderr as_test_user env HOME="$other_home" "$READABLE/build/package/archive/install"
  assert_failure 1
  assert_equal "$stderr" "Korvel installs for one user: run it as that user, without sudo"
  assert_equal "$(home_listing "$other_home")" "$before"
}

@test "a place that leads to where another user can write, or that a group with another user can write, is named and refused" {
  local row made expected other_group before
  other_group=$(id -gn "$OTHER_USER")
  for row in korvel-open icons-other apps-group fonts-sticky; do
    new_desktop "$row"
    case $row in
      korvel-open)
        # Into the other user's world-writable directory.
        ln -s -- "$ROOT/other/open" "$UHOME/Korvel"
        expected="~/Korvel leads to $ROOT/other/open, and $ROOT/other/open belongs to another user ($OTHER_USER)"
        ;;
      icons-other)
        install -d -o "$OTHER_USER" -m 0755 -- "$ROOT/other/mine"
        ln -s -- "$ROOT/other/mine" "$UHOME/.local/share/icons"
        expected="~/.local/share/icons/hicolor leads to $ROOT/other/mine/hicolor, and $ROOT/other/mine belongs to another user ($OTHER_USER)"
        ;;
      apps-group)
        install -d -o "$TEST_USER" -g "$other_group" -m 0775 -- "$UHOME/.local/share/applications"
        expected="~/.local/share/applications is writable by the group $other_group, which holds other users too"
        ;;
      fonts-sticky)
        # The test user's own directory in the shared one: the sticky bit
        # keeps it, but not the name of what the link leads to.
        install -d -o "$TEST_USER" -m 0755 -- "$ROOT/sticky/fonts"
        ln -s -- "$ROOT/sticky/fonts" "$UHOME/.fonts"
        expected="~/.fonts leads to $ROOT/sticky/fonts, and $ROOT/sticky is writable by every user"
        ;;
    esac
    before=$(find "$ROOT/other" "$ROOT/sticky" -printf '%p %u %m\n' | sort)
    install_in_home
    assert_success
    assert_line --index 0 "status=1"
    assert_line --index 1 "Korvel could not be installed: $expected"
    assert_equal "$row: ${#lines[@]}" "$row: 2"
    assert_equal "$row: $(find "$ROOT/other" "$ROOT/sticky" -printf '%p %u %m\n' | sort)" "$row: $before"
    for made in .korvel .local/share/applications/Korvel.desktop .local/share/icons/hicolor/128x128 .cache/fontconfig; do
      assert [ ! -e "$UHOME/$made" ]
    done
    [[ $row == korvel-open ]] || assert [ ! -e "$UHOME/Korvel" ]
  done
}

@test "a place writable by the user's own group, which holds no other user, is the user's own" {
  install -d -o "$TEST_USER" -g "$(id -gn "$TEST_USER")" -m 0775 -- "$UHOME/.local/share/applications"
  install_in_home
  assert_success
  assert_line --index 0 "status=0"
  assert [ -f "$UHOME/Korvel/install.log" ]
  assert [ -f "$UHOME/.local/share/applications/Korvel.desktop" ]
}
