#!/usr/bin/env bats
# The one editor of the MIME lists: Korvel's item out of a ";" list, as a
# table of values and of whole lists, against real files and links. The
# uninstall's use of it on every list is in uninstall.bats.
# shellcheck disable=SC2154 # bats' run sets output, lines and status
# shellcheck source-path=SCRIPTDIR

load '../lib/common'
bats_require_minimum_version 1.5.0

setup() {
  T=$(readlink -f -- "$BATS_TEST_TMPDIR")
  export HOME=$T/home
  mkdir -p -- "$HOME"
  # shellcheck source=../../package/archive/Korvel/extra-funcs
  source "$KORVEL_SOURCE_DIR/package/archive/Korvel/extra-funcs"
}

@test "MimeListItemDropInto: every occurrence of the item goes, the others stay in order, no item left is nothing" {
  # value|what is left ("-": the item is not there, the value untouched)
  local -a rows=(
    "Korvel.desktop|"
    "Korvel.desktop;|"
    "Korvel.desktop;Korvel.desktop;|"
    "Korvel.desktop;;|"
    "a.desktop;Korvel.desktop;b.desktop;|a.desktop;b.desktop;"
    "a.desktop;Korvel.desktop|a.desktop"
    "Korvel.desktop;a.desktop;Korvel.desktop;b.desktop|a.desktop;b.desktop"
    "a.desktop;;Korvel.desktop|a.desktop;"
    "KorvelXdesktop;|-"
    "xKorvel.desktop;Korvel.desktopx|-"
    "|-"
  )
  local row value got
  for row in "${rows[@]}"; do
    value=${row%%|*} got=untouched
    if MimeListItemDropInto got "$value" Korvel.desktop; then
      assert_equal "$value -> $got" "$value -> ${row#*|}"
    else
      assert_equal "$value -> $got" "$value -> untouched"
      assert_equal "${row#*|}" -
    fi
  done
  # The item is a name, never a pattern.
  MimeListItemDropInto got "a.desktop;K*;" 'K*'
  assert_equal "$got" "a.desktop;"
  run MimeListItemDropInto got "a.desktop;Korvel.desktop;" 'K*'
  assert_failure
}

@test "MimeListDrop: the key's lines alone, wherever they stand; the rest of the file byte for byte, a link followed" {
  local list=$T/mimeapps.list
  local before=$'[Default Applications]\nx-scheme-handler/brenmoor=Korvel.desktop\ntext/plain=Korvel.desktop;gedit.desktop;\n\nx-scheme-handler/brenmoor=Other.desktop;Korvel.desktop\r\nx-scheme-handler/brenmoor=Other.desktop;Korvel.desktop'
  printf '%s' "$before" >"$list"
  chmod 0640 -- "$list"
  MimeListDrop "$list" Korvel.desktop x-scheme-handler/brenmoor
  # A carriage return is no line end: the item before it is "Korvel.desktop\r".
  # The last line keeps its lack of a line feed.
  assert_equal "$(cat -A -- "$list")" "$(printf '%s' $'[Default Applications]\ntext/plain=Korvel.desktop;gedit.desktop;\n\nx-scheme-handler/brenmoor=Other.desktop;Korvel.desktop\r\nx-scheme-handler/brenmoor=Other.desktop' | cat -A)"
  assert_equal "$(stat -c %a -- "$list")" 640

  # A link is edited where it points and stays a link; the last line goes,
  # and the one before keeps its line feed.
  mkdir -p -- "$T/dotfiles"
  printf '%s\n' "[Added Associations]" "text/plain=Korvel.desktop;" >"$T/dotfiles/list"
  printf '%s' "x-scheme-handler/brenmoor=Korvel.desktop;" >>"$T/dotfiles/list"
  ln -s -- "$T/dotfiles/list" "$T/linked.list"
  MimeListDrop "$T/linked.list" Korvel.desktop x-scheme-handler/brenmoor
  assert [ -L "$T/linked.list" ]
  assert_equal "$(od -c -- "$T/dotfiles/list")" "$(printf '%s\n' "[Added Associations]" "text/plain=Korvel.desktop;" | od -c)"
}

@test "MimeListDrop: a list that needs no change is not rewritten; one that cannot be read or rewritten stays, with status 1" {
  local list=$T/defaults.list inode
  printf '%s\n' "[Default Applications]" "x-scheme-handler/brenmoor=Other.desktop" "text/plain=Korvel.desktop" >"$list"
  inode=$(stat -c %i -- "$list")
  run MimeListDrop "$list" Korvel.desktop x-scheme-handler/brenmoor
  assert_success
  assert_equal "$(stat -c %i -- "$list")" "$inode"
  run MimeListDrop "$T/missing.list" Korvel.desktop x-scheme-handler/brenmoor
  assert_success

  mkdir -p -- "$T/locked"
  printf '%s\n' "x-scheme-handler/brenmoor=Korvel.desktop" >"$T/locked/mimeapps.list"
  chmod 0555 -- "$T/locked"
  run MimeListDrop "$T/locked/mimeapps.list" Korvel.desktop x-scheme-handler/brenmoor
  chmod 0755 -- "$T/locked"
  assert_failure 1
  assert_equal "$(cat -- "$T/locked/mimeapps.list")" "x-scheme-handler/brenmoor=Korvel.desktop"
  assert_equal "$(ls -A -- "$T/locked")" mimeapps.list

  chmod 0200 -- "$list"
  run MimeListDrop "$list" Korvel.desktop text/plain
  chmod 0644 -- "$list"
  assert_failure 1
  assert_equal "$(stat -c %i -- "$list")" "$inode"
}
