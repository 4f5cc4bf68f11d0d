#!/usr/bin/env bats
# The icons' module: the archive's icons placed in the user's theme as
# xdg-icon-resource places them, against the real tool and real files.
# shellcheck disable=SC2154 # bats' run sets output, lines and status
# shellcheck source-path=SCRIPTDIR

load '../lib/common'
bats_require_minimum_version 1.5.0

setup() {
  T=$(readlink -f -- "$BATS_TEST_TMPDIR")
  export HOME="$T/home" XDG_DATA_HOME="$T/home/.local/share" LC_ALL=C.UTF-8
  mkdir -p -- "$HOME"
  # shellcheck source=../../package/archive/Korvel/extra-funcs
  source "$KORVEL_SOURCE_DIR/package/archive/Korvel/extra-funcs"
  ARCHIVE=$T/extract
  mkdir -p -- "$ARCHIVE"
}

# icon_fixture <context/size/name>...: a PNG of the archive at each place
# below $ARCHIVE/icons.
icon_fixture() {
  local png=$KORVEL_BUILD_DIR/package/assets/icons/apps/16x16/Brenmoor.png place
  [[ -f $png ]] || png=$(find "$KORVEL_BUILD_DIR/package" -name '*.png' -print -quit)
  for place in "$@"; do
    mkdir -p -- "$ARCHIVE/icons/${place%/*}"
    cp -- "$png" "$ARCHIVE/icons/$place"
  done
}

# icons_by_tool <data home> [context]: what xdg-icon-resource, one run an
# icon, places under the data home for the archive's icons (of the context
# only, when given), in the install's order, with the one forceupdate last.
icons_by_tool() {
  local context size_name png
  while IFS= read -r context; do
    [[ -z ${2-} || $context == "$2" ]] || continue
    while IFS= read -r size_name; do
      for png in "$ARCHIVE/icons/$context/$size_name"/*.png; do
        [[ -f $png ]] || continue
        XDG_DATA_HOME=$1 xdg-icon-resource install --noupdate --novendor --context "$context" \
          --size "${size_name%x*}" "$png"
      done
    done < <(ls -- "$ARCHIVE/icons/$context")
  done < <(ls -- "$ARCHIVE/icons")
  XDG_DATA_HOME=$1 xdg-icon-resource forceupdate
}

# icons_state <data home>: every path below its icons directory with its
# type, mode and a checksum of a file's content, one per line, sorted.
icons_state() {
  (cd -- "$1/icons" && find . -printf '%y %m %p\n' | LC_ALL=C sort &&
    find . -type f -exec md5sum -- {} + | LC_ALL=C sort -k 2)
}

@test "iconsRegister places the icons file for file as xdg-icon-resource does, on a fresh or a used theme" {
  icon_fixture apps/16x16/a.png apps/16x17/a.png apps/22x22/a.png apps/22x22/b.png \
    status/16x16/s.png status/22x22/s.png
  # The later of two directories of one size wins, as one run after the other.
  printf 'later\n' >"$ARCHIVE/icons/apps/16x17/a.png"
  # A meta file beside an icon goes with it.
  printf '[Icon Data]\n' >"$ARCHIVE/icons/status/16x16/s.icon"
  local setup batch=$T/batch tool=$T/tool
  for setup in fresh used; do
    rm -rf -- "$batch" "$tool"
    if [[ $setup == used ]]; then
      # Icons there already, one of them of a mode of its own, other themes'
      # and sizes' files, and an icon cache, which both rebuild.
      local data
      for data in "$batch" "$tool"; do
        mkdir -p -- "$data/icons/hicolor/16x16/apps" "$data/icons/hicolor/48x48/apps" "$data/icons/other"
        printf 'old\n' >"$data/icons/hicolor/16x16/apps/a.png"
        chmod 0644 "$data/icons/hicolor/16x16/apps/a.png"
        printf 'theirs\n' >"$data/icons/hicolor/48x48/apps/theirs.png"
        printf 'x\n' >"$data/icons/other/index.theme"
        gtk-update-icon-cache -f -t -q "$data/icons/hicolor"
      done
    fi
    XDG_DATA_HOME=$batch run iconsRegister "$ARCHIVE/icons"
    assert_success
    assert_output ""
    run icons_by_tool "$tool"
    assert_success
    assert_equal "$(icons_state "$batch" | grep -v icon-theme.cache)" \
      "$(icons_state "$tool" | grep -v icon-theme.cache)"
    assert_equal "$(cat "$batch/icons/hicolor/16x16/apps/a.png")" later
    if [[ $setup == used ]]; then
      # The cache was rebuilt: it is newer than the icons placed.
      assert [ "$batch/icons/hicolor/icon-theme.cache" -nt "$ARCHIVE/icons/apps/22x22/b.png" ]
      assert cmp "$batch/icons/hicolor/icon-theme.cache" "$tool/icons/hicolor/icon-theme.cache"
    else
      refute [ -e "$batch/icons/hicolor/icon-theme.cache" ]
    fi
  done
}

@test "iconsRegister: only and except place one context or all the others" {
  icon_fixture apps/16x16/a.png status/16x16/s.png zzz/22x22/z.png
  local selection expected
  while IFS='|' read -r selection expected; do
    rm -rf -- "$XDG_DATA_HOME/icons"
    # shellcheck disable=SC2086 # the selection is two words
    run iconsRegister "$ARCHIVE/icons" $selection
    assert_success
    assert_equal "$(cd "$XDG_DATA_HOME/icons/hicolor" && find . -type f | LC_ALL=C sort | paste -s -d ' ')" \
      "$expected"
  done <<'CASES'
only apps|./16x16/apps/a.png
except apps|./16x16/status/s.png ./22x22/zzz/z.png
only status|./16x16/status/s.png
CASES
}

@test "iconsRegister fails, and still places what it can, where icons cannot go" {
  if ((EUID == 0)); then
    skip "root writes anywhere"
  fi
  icon_fixture apps/16x16/a.png apps/22x22/a.png apps/size/a.png
  local cases=(
    "a size that is no number, which the tool refuses" ""
    "an icons directory linked into one the user cannot write" locked
  )
  local i
  for ((i = 0; i < ${#cases[@]}; i += 2)); do
    rm -rf -- "$XDG_DATA_HOME/icons" "$T/locked"
    if [[ ${cases[i + 1]} == locked ]]; then
      mkdir -p -- "$T/locked" "$XDG_DATA_HOME"
      chmod 0555 "$T/locked"
      ln -s -- "$T/locked" "$XDG_DATA_HOME/icons"
    fi
    run iconsRegister "$ARCHIVE/icons"
    assert_failure 1
    if [[ ${cases[i + 1]} != locked ]]; then
      assert [ -f "$XDG_DATA_HOME/icons/hicolor/22x22/apps/a.png" ]
      refute [ -e "$XDG_DATA_HOME/icons/hicolor/sizexsize" ]
    fi
  done
  chmod 0755 "$T/locked"
}

@test "iconsRegister leaves the icons to xdg-icon-resource where it would do more than copy them" {
  icon_fixture apps/16x16/a.png
  # No gtk-update-icon-cache on the tool's search path: it links ~/.icons
  # for GTK before 2.6, as one run does.
  mkdir -p -- "$T/bin"
  local tool
  for tool in xdg-icon-resource sh sed grep basename dirname touch rm mkdir cp ln whoami readlink ls cat cut tr; do
    command -v "$tool" >/dev/null && ln -sf -- "$(command -v "$tool")" "$T/bin/$tool"
  done
  PATH=$T/bin run iconsRegister "$ARCHIVE/icons"
  assert_success
  assert [ -L "$HOME/.icons" ]
  assert_equal "$(readlink -- "$HOME/.icons")" .local/share/icons
  assert [ -f "$XDG_DATA_HOME/icons/hicolor/16x16/apps/a.png" ]
}
