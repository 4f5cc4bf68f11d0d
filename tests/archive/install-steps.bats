#!/usr/bin/env bats
# The rules inside install, each tried as a table of its function: the
# script read with `source` defines its functions without running a step.
# install.bats runs whole installs; here each rule gets its many cases
# against real files, the real xdg-icon-resource and the library's real log.
# shellcheck disable=SC2154 # bats' run sets output, lines and status
# shellcheck disable=SC2030,SC2031 # each test runs in a subshell of its own
# shellcheck disable=SC2034 # install's functions read the variables set here
# shellcheck source-path=SCRIPTDIR

load '../lib/common'
bats_require_minimum_version 1.5.0

setup() {
  T=$(readlink -f -- "$BATS_TEST_TMPDIR")
  export HOME="$T/home" XDG_DATA_HOME="$T/home/.local/share" LC_ALL=C.UTF-8
  mkdir -p -- "$HOME" "$T/work"
  cd "$T/work" || return 1
  # shellcheck source=../../package/archive/install
  source "$KORVEL_SOURCE_DIR/package/archive/install"
  # shellcheck source=../../package/archive/Korvel/extra-funcs
  source "$KORVEL_SOURCE_DIR/package/archive/Korvel/extra-funcs"
  INSTALL_DIR=$T/extract
  mkdir -p -- "$INSTALL_DIR/Korvel"
}

# json_args <arg>...: the arguments as a compact JSON array.
json_args() {
  jq -cn '$ARGS.positional' --args -- "$@"
}

@test "readLaunchParams: keys become arguments in table order; values are data" {
  # name, file content, expected arguments as JSON
  # shellcheck disable=SC2016 # the hostile values are literal
  local -a cases=(
    "an empty file" "" '[]'
    "only a login" $'login=me\n' '[]'
    "every key, in reverse order" \
    $'password=pw\nlogin=me\nrememberMe=1\nsecurityToken=sec\nmeetingID=42\nshared_token=tok\n' \
    '["-st","tok","-j","42","-s1","sec","-p","-s","me","pw"]'
    "rememberMe 0" $'rememberMe=0\n' '["-p"]'
    "a bare rememberMe line; an empty value is absent" $'rememberMe\nmeetingID=\n' '["-p"]'
    "= and ; in values, sections, comments" \
    $'[Launch]\n; a comment\nshared_token=a=b=c\nmeetingID=12;34\nsecurityToken=x=\n' \
    '["-st","a=b=c","-j","12","-s1","x="]'
    "base64 padding and values that begin with =" \
    $'shared_token=YWJjZA==\nmeetingID==42\nsecurityToken==\n' \
    '["-st","YWJjZA==","-j","=42","-s1","="]'
    "CRLF line ends: the carriage return ends the line, one inside a value stays" \
    $'[Launch]\r\nshared_token=tok\r\nmeetingID=42\r\nrememberMe=\r\nlogin=me\r\npassword=p\rw\r\n' \
    '["-st","tok","-j","42","-s","me","p\rw"]'
    "a key written twice, the last counts, also when empty" \
    $'shared_token=one\nshared_token=two\nmeetingID=7\nmeetingID=\n' '["-st","two"]'
    "nothing is trimmed, case counts, a last line without a line feed counts" \
    $' shared_token=a\nShared_token=b\nmeetingID =c\nsecurityToken= s p \nrememberMe=[x]1' \
    '["-s1"," s p ","-p"]'
    "a value that begins with - is left out, a login or password with its -s" \
    $'shared_token=-j\nmeetingID=-7\nsecurityToken=ok\nlogin=-me\npassword=pw\n' '["-s1","ok"]'
    "hostile values stay whole and unrun" \
    $'shared_token=$(touch pwned) `touch pwned2`\nmeetingID="q" \'q\' && rm -rf x | y\nlogin=$HOME\\\npassword=* ?\n' \
    '["-st","$(touch pwned) `touch pwned2`","-j","\"q\" '"'q'"' && rm -rf x | y","-s","$HOME\\","* ?"]'
  )
  local i name
  for ((i = 0; i < ${#cases[@]}; i += 3)); do
    name=${cases[i]}
    printf '%s' "${cases[i + 1]}" >LaunchParams.cfg
    LAUNCH_ARGS=()
    readLaunchParams LaunchParams.cfg
    assert_equal "$name: $(json_args "${LAUNCH_ARGS[@]}")" "$name: ${cases[i + 2]}"
  done
  assert [ ! -e pwned ]
  assert [ ! -e pwned2 ]
}

@test "readLaunchParamsFile: the file counts only without launch words, and is named for deletion" {
  printf 'shared_token=from-file\n' >LaunchParams.cfg
  LAUNCH_ARGS=(-st from-words)
  readLaunchParamsFile
  assert_equal "$(json_args "${LAUNCH_ARGS[@]}")" '["-st","from-words"]'
  assert_equal "$LAUNCH_PARAMS_FILE" ""

  LAUNCH_ARGS=()
  readLaunchParamsFile
  assert_equal "$(json_args "${LAUNCH_ARGS[@]}")" '["-st","from-file"]'
  assert_equal "$LAUNCH_PARAMS_FILE" "$T/work/LaunchParams.cfg"

  rm LaunchParams.cfg
  LAUNCH_ARGS=()
  readLaunchParamsFile
  assert_equal "${#LAUNCH_ARGS[@]}" 0
  assert_equal "$LAUNCH_PARAMS_FILE" ""
}

@test "readLaunchParams: a value that begins with - is named by its key, never shown" {
  printf 'meetingID=-j\npassword=-secret\nlogin=me\n' >LaunchParams.cfg
  LAUNCH_ARGS=()
  run --separate-stderr readLaunchParams LaunchParams.cfg shown.cfg
  assert_equal "$stderr" "$(printf '%s\n' "Korvel's install ignored meetingID in shown.cfg: its value begins with \"-\"" \
    "Korvel's install ignored password in shown.cfg: its value begins with \"-\"")"
}

@test "readWords: arguments stay whole; the word after -st is a token, never an option, refused when unsafe" {
  # name, arguments (one per line), launch arguments as JSON, respect?, stderr
  # shellcheck disable=SC2016 # a literal $HOME
  local -a cases=(
    "blanks and patterns stay inside their argument" $'-st\ntok\na b\n*\n$HOME\n' \
    '["-st","tok","a b","*","$HOME"]' 0 ""
    "an empty argument stays" $'x\n\n' '["x",""]' 0 ""
    "option words as tokens are tokens" $'-st\nhelp\n-st\nrespect-unity-launcher\n' \
    '["-st","help","-st","respect-unity-launcher"]' 0 ""
    "options elsewhere act" $'respect-unity-launcher\n-st\ntok\n' '["-st","tok"]' 1 ""
    "a token with blanks is refused, the rest goes on" $'-st\ntok1 -j 666 -s attacker@evil hunter2\nx\n' \
    '["x"]' 0 "Korvel's install ignored the invocation token 'tok1 -j 666 -s attacker@evil hunter2': it holds a blank"
    "a token that begins with -" $'-st\n-j\n' '[]' 0 "Korvel's install ignored the invocation token '-j': it begins with \"-\""
    "a token with a tab" $'-st\na\tb\n' '[]' 0 "Korvel's install ignored the invocation token \$'a\\tb': it holds a control character"
    "a token with an escape" $'-st\na\eb\n' '[]' 0 "Korvel's install ignored the invocation token \$'a\\Eb': it holds a control character"
    "a -st at the end is a word" $'a\n-st\n' '["a","-st"]' 0 ""
  )
  local i
  local -a args
  for ((i = 0; i < ${#cases[@]}; i += 5)); do
    mapfile -t args <<<"${cases[i + 1]%$'\n'}"
    LAUNCH_ARGS=()
    RESPECT_UNITY_LAUNCHER=0
    readWords "${args[@]}" 2>"$T/err"
    assert_equal "${cases[i]}: $(json_args "${LAUNCH_ARGS[@]}") $RESPECT_UNITY_LAUNCHER" \
      "${cases[i]}: ${cases[i + 2]} ${cases[i + 3]}"
    assert_equal "${cases[i]}: $(<"$T/err")" "${cases[i]}: ${cases[i + 4]}"
  done
  # A token of "help" is no word; the word asks for the usage text, which
  # ends the script.
  run readWords -st help
  assert_success
  assert_output ""
  run readWords x help
  assert_failure 1
  assert_output ""
  run main x help
  assert_success
  assert_line --index 0 --partial "Usage:"
}

@test "readLaunchParamsFile: only the user's own regular file of bounded size is read; anything else is named and left" {
  local file=$T/work/LaunchParams.cfg big
  # name, how to make it, reason
  local -a cases=(
    "a link to the user's own file" "printf 'meetingID=1\n' >$T/real; ln -s $T/real $file" "it is a symbolic link"
    "a link to nowhere" "ln -s $T/nowhere $file" "it is a symbolic link"
    "a FIFO" "mkfifo $file" "it is not a regular file"
    "a directory" "mkdir $file" "it is not a regular file"
    "a file that cannot be read" "printf 'meetingID=1\n' >$file; chmod 000 $file" "it cannot be read"
    "a file too large" "head -c 70000 /dev/zero >$file" "it is larger than 65536 bytes"
  )
  local i
  for ((i = 0; i < ${#cases[@]}; i += 3)); do
    rm -rf -- "$file" "$T/real"
    bash -c "${cases[i + 1]}"
    LAUNCH_ARGS=()
    # A FIFO would block a plain read for ever.
    # shellcheck disable=SC2016 # expanded by the inner bash
    timeout 5 bash -c 'source "$1"; readLaunchParamsFile 2>"$2"; printf "%s|%s" "${#LAUNCH_ARGS[@]}" "$LAUNCH_PARAMS_FILE"' \
      _ "$KORVEL_SOURCE_DIR/package/archive/install" "$T/err" >"$T/out" || fail "${cases[i]}: status $?"
    assert_equal "${cases[i]}: $(<"$T/out")" "${cases[i]}: 0|"
    assert_equal "${cases[i]}: $(<"$T/err")" "${cases[i]}: Korvel's install ignored $file: ${cases[i + 2]}"
    assert [ -e "$file" -o -L "$file" ]
  done
  # NUL bytes are dropped, without a word from bash.
  rm -rf -- "$file"
  printf 'meetingID=4\0 2\n' >"$file"
  LAUNCH_ARGS=()
  readLaunchParamsFile 2>"$T/err"
  assert_equal "$(json_args "${LAUNCH_ARGS[@]}")" '["-j","4 2"]'
  assert_equal "$(<"$T/err")" ""
  big=$(printf 'meetingID=5\n'; head -c 65000 /dev/zero | tr '\0' ' ')
  printf '%s' "$big" >"$file"
  LAUNCH_ARGS=()
  readLaunchParamsFile
  assert_equal "$(json_args "${LAUNCH_ARGS[@]}")" '["-j","5"]'
}

@test "removeLaunchParamsFile: the file read goes; one that cannot go, or was replaced, is named" {
  mkdir -p -- "$T/dir"
  printf 'meetingID=1\n' >"$T/dir/LaunchParams.cfg"
  cd "$T/dir"
  LAUNCH_ARGS=()
  readLaunchParamsFile
  chmod 0555 "$T/dir"
  run --separate-stderr removeLaunchParamsFile
  chmod 0755 "$T/dir"
  assert_success
  assert_equal "$stderr" "Korvel's install could not remove $T/dir/LaunchParams.cfg: the next install would read it again"
  assert [ -f "$T/dir/LaunchParams.cfg" ]

  mv "$T/dir/LaunchParams.cfg" "$T/dir/old"
  printf 'meetingID=2\n' >"$T/dir/LaunchParams.cfg"
  run --separate-stderr removeLaunchParamsFile
  assert_equal "$stderr" "Korvel's install left $T/dir/LaunchParams.cfg in place: it was replaced after it was read; the next install would read it"
  assert [ -f "$T/dir/LaunchParams.cfg" ]

  rm "$T/dir/LaunchParams.cfg"
  mv "$T/dir/old" "$T/dir/LaunchParams.cfg"
  run --separate-stderr removeLaunchParamsFile
  assert_equal "$stderr" ""
  assert [ ! -e "$T/dir/LaunchParams.cfg" ]
}

@test "XdgBaseDirsDropRelative: relative base directories and list entries go, absolute ones stay; the library's places follow" {
  XDG_DATA_HOME=rel/data XDG_CONFIG_HOME=./conf XDG_CACHE_HOME=/abs/cache XDG_STATE_HOME=state \
    XDG_RUNTIME_DIR=run XDG_DATA_DIRS=share:/usr/share::./x:/opt/share XDG_CONFIG_DIRS=etc
  local role place
  # The library's own places, before any drop: the defaults.
  for role in applications config; do
    desktopPlace place "$role"
    assert_equal "$place" "$( [[ $role == config ]] && echo "$HOME/.config" || echo "$HOME/.local/share/applications")"
  done
  local -a mozilla_roots=()
  placesMozillaRoots mozilla_roots
  assert_equal "${mozilla_roots[1]}" "$HOME/.config/mozilla"
  export XDG_DATA_HOME XDG_CONFIG_HOME XDG_STATE_HOME XDG_DATA_DIRS XDG_CONFIG_DIRS
  XdgBaseDirsDropRelative
  run env
  refute_line --partial XDG_DATA_HOME=
  refute_line --partial XDG_CONFIG_HOME=
  refute_line --partial XDG_STATE_HOME=
  refute_line --partial XDG_CONFIG_DIRS=
  assert_line "XDG_DATA_DIRS=/usr/share:/opt/share"
  assert_equal "$XDG_CACHE_HOME" /abs/cache
  assert_equal "${XDG_RUNTIME_DIR-unset}" unset
}

@test "pinWanted: pin unless an earlier install pinned it, the user unpinned it and asked for respect" {
  # marker there?, LAUNCHER_ICON_PINNED, RESPECT_UNITY_LAUNCHER, pin?
  local -a rows=(
    no 1 0 yes
    no 1 1 yes
    no 0 1 yes
    yes 0 0 yes
    yes 0 1 yes
    yes 1 0 yes
    yes 1 1 no
  )
  local i marker="$T/launcher" got
  for ((i = 0; i < ${#rows[@]}; i += 4)); do
    if [[ ${rows[i]} == yes ]]; then touch "$marker"; else rm -f "$marker"; fi
    got=no
    pinWanted "$marker" "${rows[i + 1]}" "${rows[i + 2]}" && got=yes
    assert_equal "marker=${rows[i]} pinned=${rows[i + 1]} respect=${rows[i + 2]}: $got" \
      "marker=${rows[i]} pinned=${rows[i + 1]} respect=${rows[i + 2]}: ${rows[i + 3]}"
  done
}

# icon_fixture <context/size/name>...: a PNG of the archive at each place
# below $INSTALL_DIR/icons.
icon_fixture() {
  local png=$KORVEL_BUILD_DIR/package/assets/icons/apps/16x16/Brenmoor.png place
  [[ -f $png ]] || png=$(find "$KORVEL_BUILD_DIR/package" -name '*.png' -print -quit)
  for place in "$@"; do
    mkdir -p -- "$INSTALL_DIR/icons/${place%/*}"
    cp -- "$png" "$INSTALL_DIR/icons/$place"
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
      for png in "$INSTALL_DIR/icons/$context/$size_name"/*.png; do
        [[ -f $png ]] || continue
        XDG_DATA_HOME=$1 xdg-icon-resource install --noupdate --novendor --context "$context" \
          --size "${size_name%x*}" "$png"
      done
    done < <(ls -- "$INSTALL_DIR/icons/$context")
  done < <(ls -- "$INSTALL_DIR/icons")
  XDG_DATA_HOME=$1 xdg-icon-resource forceupdate
}

# icons_state <data home>: every path below its icons directory with its
# type, mode and a checksum of a file's content, one per line, sorted.
icons_state() {
  (cd -- "$1/icons" && find . -printf '%y %m %p\n' | LC_ALL=C sort &&
    find . -type f -exec md5sum -- {} + | LC_ALL=C sort -k 2)
}

@test "registerIcons places the icons file for file as xdg-icon-resource does, on a fresh or a used theme" {
  icon_fixture apps/16x16/a.png apps/16x17/a.png apps/22x22/a.png apps/22x22/b.png \
    status/16x16/s.png status/22x22/s.png
  # The later of two directories of one size wins, as one run after the other.
  printf 'later\n' >"$INSTALL_DIR/icons/apps/16x17/a.png"
  # A meta file beside an icon goes with it.
  printf '[Icon Data]\n' >"$INSTALL_DIR/icons/status/16x16/s.icon"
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
    XDG_DATA_HOME=$batch run registerIcons "$INSTALL_DIR/icons"
    assert_success
    assert_output ""
    run icons_by_tool "$tool"
    assert_success
    assert_equal "$(icons_state "$batch" | grep -v icon-theme.cache)" \
      "$(icons_state "$tool" | grep -v icon-theme.cache)"
    assert_equal "$(cat "$batch/icons/hicolor/16x16/apps/a.png")" later
    if [[ $setup == used ]]; then
      # The cache was rebuilt: it is newer than the icons placed.
      assert [ "$batch/icons/hicolor/icon-theme.cache" -nt "$INSTALL_DIR/icons/apps/22x22/b.png" ]
      assert cmp "$batch/icons/hicolor/icon-theme.cache" "$tool/icons/hicolor/icon-theme.cache"
    else
      refute [ -e "$batch/icons/hicolor/icon-theme.cache" ]
    fi
  done
}

@test "registerIcons: only and except place one context or all the others" {
  icon_fixture apps/16x16/a.png status/16x16/s.png zzz/22x22/z.png
  local selection expected
  while IFS='|' read -r selection expected; do
    rm -rf -- "$XDG_DATA_HOME/icons"
    # shellcheck disable=SC2086 # the selection is two words
    run registerIcons "$INSTALL_DIR/icons" $selection
    assert_success
    assert_equal "$(cd "$XDG_DATA_HOME/icons/hicolor" && find . -type f | LC_ALL=C sort | paste -s -d ' ')" \
      "$expected"
  done <<'CASES'
only apps|./16x16/apps/a.png
except apps|./16x16/status/s.png ./22x22/zzz/z.png
only status|./16x16/status/s.png
CASES
}

@test "registerIcons fails, and still places what it can, where icons cannot go" {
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
    run registerIcons "$INSTALL_DIR/icons"
    assert_failure 1
    if [[ ${cases[i + 1]} != locked ]]; then
      assert [ -f "$XDG_DATA_HOME/icons/hicolor/22x22/apps/a.png" ]
      refute [ -e "$XDG_DATA_HOME/icons/hicolor/sizexsize" ]
    fi
  done
  chmod 0755 "$T/locked"
}

@test "registerIcons leaves the icons to xdg-icon-resource where it would do more than copy them" {
  icon_fixture apps/16x16/a.png
  # No gtk-update-icon-cache on the tool's search path: it links ~/.icons
  # for GTK before 2.6, as one run does.
  mkdir -p -- "$T/bin"
  local tool
  for tool in xdg-icon-resource sh sed grep basename dirname touch rm mkdir cp ln whoami readlink ls cat cut tr; do
    command -v "$tool" >/dev/null && ln -sf -- "$(command -v "$tool")" "$T/bin/$tool"
  done
  PATH=$T/bin run registerIcons "$INSTALL_DIR/icons"
  assert_success
  assert [ -L "$HOME/.icons" ]
  assert_equal "$(readlink -- "$HOME/.icons")" .local/share/icons
  assert [ -f "$XDG_DATA_HOME/icons/hicolor/16x16/apps/a.png" ]
}

# installed_home [file...]: installs an archive application directory holding
# extra-funcs, uninstall, a/one, a/two and the given files into ~/Korvel with
# the library's real log.
installed_home() {
  local file
  mkdir -p -- "$INSTALL_DIR/Korvel/a"
  for file in uninstall extra-funcs a/one a/two "$@"; do
    mkdir -p -- "$INSTALL_DIR/Korvel/$(dirname -- "$file")"
    printf '%s\n' "$file" >"$INSTALL_DIR/Korvel/$file"
  done
  # The uninstaller's head, as every release's says what it is.
  printf '%s\n' '#!/bin/bash' '#' '# Removes the installed Korvel application for the current user: ends the' \
    >"$INSTALL_DIR/Korvel/uninstall"
  InstallInit "$HOME/Korvel" && Install "$HOME" "$INSTALL_DIR/Korvel"
}

# log_without <path below ~/Korvel>...: drops the paths' lines from the log,
# as a copy cut short before them leaves it.
log_without() {
  local path
  for path in "$@"; do
    grep -vxF -e "$HOME/Korvel/$path" -- "$HOME/Korvel/install.log" >"$T/log" || :
    cat -- "$T/log" >"$HOME/Korvel/install.log"
  done
}

@test "earlierUninstallerIsWhole: only Korvel's uninstaller that Korvel's log lists is run" {
  local row got
  for row in "none|no" "unlisted|no" "listed|yes" "no log|no" "moved home|no" "foreign uninstaller|no" \
    "foreign log|no"; do
    rm -rf -- "$HOME/Korvel" "$INSTALL_DIR/Korvel"
    mkdir -p -- "$INSTALL_DIR/Korvel"
    [[ ${row%|*} == none ]] || installed_home
    case ${row%|*} in
      none) mkdir -p -- "$HOME/Korvel" ;;
      unlisted) log_without uninstall ;;
      "no log") rm -- "$HOME/Korvel/install.log" ;;
      "moved home") sed -i "s|^$HOME/|/old$HOME/|" "$HOME/Korvel/install.log" ;;
      "foreign uninstaller") printf '#!/bin/bash\necho mine\n' >"$HOME/Korvel/uninstall" ;;
      "foreign log") printf '%s\n' "$HOME/Korvel/uninstall" >"$HOME/Korvel/install.log" ;;
    esac
    got=no
    earlierUninstallerIsWhole && got=yes
    assert_equal "${row%|*}: $got" "${row%|*}: ${row#*|}"
  done
}

@test "removeUnlistedCopies: archive files the log misses go, and their empty directories; the user's stay" {
  installed_home b/three b/four
  mkdir -p -- "$HOME/Korvel/c"
  mkdir -p -- "$INSTALL_DIR/Korvel/c" "$INSTALL_DIR/Korvel/d"
  mkdir -p -- "$HOME/Korvel/d"
  printf 'mine\n' >"$HOME/Korvel/d/mine"
  # Cut short in b/: its directory line is written, three is not.
  log_without b/three b/four
  printf 'mine\n' >"$HOME/Korvel/a/mine"
  ln -s one "$HOME/Korvel/a/link"
  removeUnlistedCopies
  assert [ ! -e "$HOME/Korvel/b/three" ]
  assert [ ! -e "$HOME/Korvel/b/four" ]
  assert [ -d "$HOME/Korvel/b" ]
  assert [ ! -e "$HOME/Korvel/c" ]
  assert [ -f "$HOME/Korvel/d/mine" ]
  assert [ -f "$HOME/Korvel/a/one" ]
  assert [ -f "$HOME/Korvel/a/mine" ]
  assert [ -L "$HOME/Korvel/a/link" ]
  assert [ -f "$HOME/Korvel/uninstall" ]
}

@test "readEarlierDirectories: the log's directories that are there, read where the home is now" {
  local app
  installed_home b/three
  app=$HOME/Korvel
  rm -rf -- "$app/b"
  readEarlierDirectories
  assert_equal "${earlierdirs[*]}" "$app $app/a"

  sed -i "s|^$HOME/|/old$HOME/|" "$app/install.log"
  readEarlierDirectories
  assert_equal "${earlierdirs[*]}" "$app $app/a"

  # What an install or an uninstall cut short leaves: an empty ~/Korvel.
  rm -rf -- "$app"
  mkdir -- "$app"
  readEarlierDirectories
  assert_equal "${earlierdirs[*]}" "$app"
  printf 'x\n' >"$app/user-file"
  readEarlierDirectories
  assert_equal "${#earlierdirs[@]}" 0
}

@test "waitForFontCache goes on once fc-cache pauses, and asks fc-cache again whether the cache is valid" {
  # How the stand-in fc-cache behaves with -f, and without it (the
  # question), and whether the font cache is then a skipped step.
  local cases=(
    "pauses at once; the cache is valid" "exec sleep 30" "exit 0" no
    "pauses; the cache is not valid" "exec sleep 30" "exit 1" yes
    "pauses; the question writes the cache, pauses too, and succeeds" "exec sleep 30" "exec sleep 1" no
    "fails without a pause" "exit 1" "exit 0" yes
    "works a while, then succeeds" "sleep 0.2; exit 0" "exit 1" no
  )
  local i pid
  mkdir -p -- "$T/bin"
  for ((i = 0; i < ${#cases[@]}; i += 4)); do
    printf '#!/bin/bash\nif [[ $1 == -f ]]; then %s; fi\n%s\n' "${cases[i + 1]}" "${cases[i + 2]}" >"$T/bin/fc-cache"
    chmod +x "$T/bin/fc-cache"
    SKIPPED_STEPS=()
    PATH=$T/bin:$PATH JobStart font-cache fc-cache -f "$HOME/.fonts"
    pid=${jobPids[font-cache]}
    PATH=$T/bin:$PATH waitForFontCache
    assert_equal "${cases[i]}: ${SKIPPED_STEPS[*]-}" "${cases[i]}: $([[ ${cases[i + 3]} == yes ]] && echo the font cache)"
    if [[ ${cases[i + 1]} == "exec sleep 30" ]]; then
      # The pause goes on by itself, not waited for.
      assert kill -0 "$pid"
      kill "$pid"
    fi
  done
}
