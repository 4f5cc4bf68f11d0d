#!/usr/bin/env bats
# Whose home, whose places, whose files: the library's ownership checks as
# tables, against real directories, links and modes of the test user's. A
# second real user's places and groups are in tests/root/places.bats.
# shellcheck disable=SC2154 # bats' run sets output, lines and status
# shellcheck disable=SC2088 # the lines name the home as the user sees it
# shellcheck source-path=SCRIPTDIR

load '../lib/common'
bats_require_minimum_version 1.5.0

setup() {
  T=$(readlink -f -- "$BATS_TEST_TMPDIR")
  export HOME=$T/home
  unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME
  mkdir -p -- "$HOME" "$T/out"
  chmod 0755 -- "$HOME"
  # shellcheck source=../../package/archive/Korvel/extra-funcs
  source "$KORVEL_SOURCE_DIR/package/archive/Korvel/extra-funcs"
}

# places_verdict: "ok", or the line that names the unsafe place.
places_verdict() {
  local problem
  if OwnershipPlacesProblem problem "$HOME/Korvel" "$HOME/.korvel"; then
    echo ok
  else
    printf '%s\n' "$problem"
  fi
}

@test "OwnershipServesUser: only a directory of this user's as HOME" {
  OwnershipServesUser
  HOME=/usr run OwnershipServesUser
  assert_failure
  HOME=$T/missing run OwnershipServesUser
  assert_failure
  HOME="" run OwnershipServesUser
  assert_failure
}

@test "OwnershipPlacesProblem: a place, a directory on its way or where a link leads, writable by others, is named" {
  local row expected
  for row in fresh world-apps sticky-local group-fonts korvel-to-tmp link-in-home xdg-elsewhere mime-list-to-tmp \
    own-group; do
    rm -rf -- "$HOME" "$T/out"
    mkdir -p -- "$HOME" "$T/out"
    unset XDG_DATA_HOME
    expected=ok
    case $row in
      world-apps)
        mkdir -p -- "$HOME/.local/share/applications"
        chmod 0777 -- "$HOME/.local/share/applications"
        expected="~/.local/share/applications is writable by every user"
        ;;
      sticky-local)
        mkdir -p -- "$HOME/.local/share/applications"
        chmod 1777 -- "$HOME/.local"
        expected="~/.local/share/applications is not safe: ~/.local is writable by every user"
        ;;
      korvel-to-tmp)
        # /tmp itself is writable by every user, sticky or not.
        ln -s -- "$T/out" "$HOME/Korvel"
        expected="~/Korvel leads to $T/out, and /tmp is writable by every user"
        ;;
      link-in-home)
        mkdir -p -- "$HOME/dotfiles/fonts"
        ln -s -- "$HOME/dotfiles/fonts" "$HOME/.fonts"
        ;;
      xdg-elsewhere)
        export XDG_DATA_HOME=$T/out/data
        expected="$T/out/data/applications is not safe: /tmp is writable by every user"
        ;;
      mime-list-to-tmp)
        mkdir -p -- "$HOME/.config"
        ln -s -- "$T/out/list" "$HOME/.config/mimeapps.list"
        expected="~/.config/mimeapps.list leads to $T/out/list, and /tmp is writable by every user"
        ;;
      own-group)
        # The test user's private group holds nobody else.
        mkdir -p -- "$HOME/.local/share/icons"
        chmod 0775 -- "$HOME/.local/share/icons"
        ;;
    esac
    assert_equal "$row: $(places_verdict)" "$row: $expected"
  done
}

@test "OwnershipAppDirProblem: only a ~/Korvel with Korvel's install log, or one that holds nothing or the record alone, is Korvel's" {
  local row expected dir=$HOME/Korvel real
  real=$(readlink -f -- "$HOME")/Korvel
  for row in none empty made existed moved linked-dir cut-after-dir record-left thesis uninstaller-alone file \
    log-link log-elsewhere record-and-more; do
    rm -rf -- "$dir" "$T/out/linked"
    expected=ok
    case $row in
      none) ;;
      empty) mkdir -- "$dir" ;;
      # As InstallInit starts a log: the directory it made, then the log; or
      # the log alone in a directory that was there.
      made) mkdir -- "$dir" && printf '%s\n' "$real" "$real/install.log" "$real/Korvel" >"$dir/install.log" ;;
      existed) mkdir -- "$dir" && printf '%s\n' "$real/install.log" "$real/Korvel" >"$dir/install.log" ;;
      moved) mkdir -- "$dir" && printf '%s\n' /old/home/Korvel /old/home/Korvel/install.log >"$dir/install.log" ;;
      # An install cut short between the log's first two lines.
      cut-after-dir) mkdir -- "$dir" && printf '%s\n' "$real" >"$dir/install.log" ;;
      # An uninstall walk cut short after the log, before the record.
      record-left) mkdir -- "$dir" && printf 'sealed x\n' >"$dir/desktop-files.before" ;;
      record-and-more) mkdir -- "$dir" && touch -- "$dir/desktop-files.before" "$dir/notes.txt" ;;
      linked-dir)
        mkdir -- "$T/out/linked" && ln -s -- "$T/out/linked" "$dir"
        printf '%s\n' "$T/out/linked" "$T/out/linked/install.log" >"$dir/install.log"
        ;;
      thesis)
        mkdir -p -- "$dir/Projects" && printf 'mine\n' >"$dir/Projects/thesis-mine.txt"
        printf '%s\n' "$real/Projects/thesis-mine.txt" >"$dir/install.log"
        ;;
      uninstaller-alone)
        mkdir -- "$dir" && printf '#!/bin/sh\ntouch ran\n' >"$dir/uninstall" && chmod +x -- "$dir/uninstall"
        ;;
      file) printf 'notes\n' >"$dir" ;;
      log-link)
        mkdir -- "$dir" && printf '%s\n' "$real/install.log" >"$T/out/log"
        ln -s -- "$T/out/log" "$dir/install.log"
        ;;
      log-elsewhere) mkdir -- "$dir" && printf '%s\n' /srv/notes/install.log >"$dir/install.log" ;;
    esac
    case $row in
      thesis | uninstaller-alone | file | log-link | log-elsewhere | record-and-more)
        expected="~/Korvel is not an installation of Korvel (no install log of Korvel's): move it away, then run the installer again"
        ;;
    esac
    local problem=ok
    OwnershipAppDirProblem problem "$dir" desktop-files.before || :
    assert_equal "$row: $problem" "$row: $expected"
  done
}

@test "OwnershipEntryIsKorvels: an entry that starts Korvel/Korvel in a home; the user's own entries are not" {
  local row entry=$T/Korvel.desktop exec got
  for row in "none|yes" "plain|yes" "quoted home|yes" "moved home|yes" "notes|no" "other program|no" \
    "no exec|no" "similar name|no" "link|no"; do
    rm -f -- "$entry"
    exec=""
    case ${row%|*} in
      plain) exec="$HOME/Korvel/Korvel %u" ;;
      "quoted home") exec='"/home/a b/Korvel/Korvel" %u' ;;
      "moved home") exec="/old/home/Korvel/Korvel %u" ;;
      notes) exec="gedit $HOME/Korvel/notes.txt" ;;
      "other program") exec="env $HOME/Korvel/Korvel" ;;
      "similar name") exec="$HOME/Korvel/Korvelx %u" ;;
    esac
    if [[ ${row%|*} == link ]]; then
      printf '[Desktop Entry]\nExec=%s\n' "$HOME/Korvel/Korvel %u" >"$T/out/entry"
      ln -s -- "$T/out/entry" "$entry"
    elif [[ ${row%|*} != none ]]; then
      printf '[Desktop Entry]\nName=My Korvel notes\n' >"$entry"
      [[ -z $exec ]] || printf 'Exec=%s\n' "$exec" >>"$entry"
    fi
    got=no
    OwnershipEntryIsKorvels "$entry" Korvel/Korvel && got=yes
    assert_equal "${row%|*}: $got" "${row%|*}: ${row#*|}"
  done
}
