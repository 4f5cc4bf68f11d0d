#!/usr/bin/env bats
# The install run from a directory that all users share, as /tmp is (sticky
# and writable by everyone), where another, real user has put a
# LaunchParams.cfg of their own making: the install takes nothing from it.
# Root makes the other user and the shared directory; the other user writes
# there; the test user installs from there, in a test desktop of its own.
# shellcheck disable=SC2154 # bats' run sets status, output and lines

load '../lib/common'

setup() {
  ((EUID == 0)) || skip "a second user is made only by root"
  root_suite_users
  SHARED=$(mktemp -d /tmp/korvel-shared.XXXXXX)
  chmod 1777 -- "$SHARED"
}

teardown() {
  [[ -z ${SHARED:-} ]] || rm -rf -- "$SHARED"
}

# as_other <command> [arg...]: runs the command as the other user.
as_other() {
  runuser -u "$OTHER_USER" -- "$@"
}

# install_from_shared: as the test user, from the shared directory, runs the
# staged archive's install in a fresh test desktop, bounded, and prints its
# status, its standard error and the arguments the application got.
install_from_shared() {
  # shellcheck disable=SC2016 # expanded by the test user's shell
  run "$KORVEL_SOURCE_DIR/tests/lib/as-test-user" bash -c '
    source "$KORVEL_SOURCE_DIR/tests/standin-desktop/desktop.bash"
    root=$(mktemp -d /tmp/korvel-victim.XXXXXX)
    standin_start --root "$root" --no-firefox >/dev/null || exit 1
    cp -R -- "$KORVEL_BUILD_DIR/package/archive" "$root/extract"
    cd -- "$1" || exit 1
    status=0
    timeout 120 "$root/extract/install" 2>"$root/err" </dev/null >/dev/null 3>&- || status=$?
    for ((i = 0; i < 100; i++)); do
      [[ -s $HOME/.korvel/Korvel.log ]] && break
      sleep 0.1
    done
    printf "status=%s\n" "$status"
    cat -- "$root/err"
    printf "args=%s\n" "$(tail -n 1 -- "$HOME/.korvel/Korvel.log" | jq -c .args)"
    standin_stop
    rm -rf -- "$root"' _ "$SHARED"
}

@test "another user's LaunchParams.cfg in a shared directory, as a file, a FIFO or a link, is named and left alone" {
  local file=$SHARED/LaunchParams.cfg kind
  for kind in file fifo link; do
    rm -rf -- "$file"
    case $kind in
      file) as_other bash -c 'printf "%s\n" login=attacker@evil password=hunter2 meetingID=666 >"$1"' _ "$file" ;;
      fifo) as_other mkfifo -- "$file" ;;
      link) as_other ln -s /etc/shadow "$file" ;;
    esac
    install_from_shared
    assert_success
    assert_line --index 0 "status=0"
    case $kind in
      file) assert_line --index 1 "Korvel's install ignored $file: it belongs to another user" ;;
      fifo) assert_line --index 1 "Korvel's install ignored $file: it is not a regular file" ;;
      link) assert_line --index 1 "Korvel's install ignored $file: it is a symbolic link" ;;
    esac
    assert_line --index 2 "args=[]"
    assert_equal "${#lines[@]}" 3
    # Still there, still the other user's.
    assert_equal "$kind: $(stat -c %U -- "$file")" "$kind: $OTHER_USER"
  done
}
