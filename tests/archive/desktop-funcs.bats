#!/usr/bin/env bats
# The desktop integration functions of extra-funcs, each run in the test
# desktop against the real gsettings, gdbus and jq.
# shellcheck disable=SC2154 # bats' run sets stderr

bats_require_minimum_version 1.5.0

load '../lib/common'
load '../standin-desktop/desktop'

FIXTURE_HANDLERS="$KORVEL_SOURCE_DIR/tests/standin-desktop/fixtures/firefox/handlers.json"

setup() {
  # shellcheck source-path=SCRIPTDIR source=../../package/archive/Korvel/extra-funcs
  source "$KORVEL_SOURCE_DIR/package/archive/Korvel/extra-funcs"
  # The package ships gojq as Korvel/jq; a directory with blanks and a pattern
  # character shows that its path stays one word.
  JQ_DIR="$BATS_TEST_TMPDIR/tools dir [1]"
  mkdir -p "$JQ_DIR"
  ln -s "$(command -v gojq)" "$JQ_DIR/jq"
}

teardown() {
  standin_stop
}

record_sleep() { # replaces sleep in this shell by a record of its arguments in $SLEEPS
  SLEEPS=$BATS_TEST_TMPDIR/sleeps
  : >"$SLEEPS"
  sleep() { printf '%s\n' "$*" >>"$SLEEPS"; }
}

record_gsettings() { # records every gsettings call in $GSETTINGS_CALLS, arguments joined by "|"
  GSETTINGS_CALLS=$BATS_TEST_TMPDIR/gsettings-calls
  : >"$GSETTINGS_CALLS"
  gsettings() {
    local IFS='|'
    printf '%s\n' "$*" >>"$GSETTINGS_CALLS"
    command gsettings "$@"
  }
}

classic() { # <profile>: prints that profile's directory in the classic place
  printf '%s\n' "$HOME/.mozilla/firefox/$1"
}

xdg() { # <profile>: prints that profile's directory in the XDG place
  printf '%s\n' "$XDG_CONFIG_HOME/mozilla/firefox/$1"
}

# The classic and the XDG profiles of the fixtures.
CLASSIC_PROFILES=("ab12cd34.Work Profile" p9q8r7s6.default k3x9d2lf.default-release)
XDG_PROFILES=("zq7m4kx1.Family Evenings" wrngvdsb.default 2fz6jvp8.default-esr)

assert_scheme_removed() { # <handlers.json> <original>: only .schemes.brenmoor is gone, written compact
  run jq -n --slurpfile now "$1" --slurpfile was "$2" \
    '$now[0] == ($was[0] | del(.schemes.brenmoor))'
  assert_output true
  assert_equal "$(grep -c '' "$1")" 1
  refute [ -e "$1.tmp" ]
}

assert_untouched() { # <handlers.json> [<original>]: the file is byte for byte the original
  cmp -- "$1" "${2:-$FIXTURE_HANDLERS}"
}

# --- Unity launcher --------------------------------------------------------

@test "is-pinned answers 0 only for a whole favourite item" {
  standin_start --no-firefox
  local -a cases=(
    "0|application://org.gnome.Nautilus.desktop|application://Korvel.desktop|unity://devices"
    "1|application://OldKorvel.desktop|application://Korvel.desktop.bak"
    "1|application://Korvel.desktops|Korvel.desktop|file://Korvel.desktop"
    "1"
  )
  local case expected
  local -a items
  for case in "${cases[@]}"; do
    IFS='|' read -r -a items <<<"$case"
    expected=${items[0]}
    standin_set_favorites "${items[@]:1}"
    run UnityLauncherIconIsPinned Korvel.desktop
    assert_success
    assert_output "$expected"
  done
}

@test "is-pinned answers 1 without the Unity schema, and with no name reads nothing" {
  standin_start --no-unity --no-firefox
  run UnityLauncherIconIsPinned Korvel.desktop
  assert_output 1

  standin_stop
  standin_start --root "$BATS_TEST_TMPDIR/unity" --no-firefox
  standin_set_favorites application://Korvel.desktop application://.desktop
  record_gsettings
  run UnityLauncherIconIsPinned ""
  assert_output 1
  run UnityLauncherIconIsPinned
  assert_output 1
  assert_equal "$(cat "$GSETTINGS_CALLS")" ""
}

@test "pin and unpin round-trip through the launcher, pausing one second after each call" {
  standin_start --no-firefox
  record_sleep
  run UnityLauncherIconIsPinned Korvel.desktop
  assert_output 1

  run UnityLauncherIconPin Korvel.desktop
  assert_success
  assert_output ""
  run standin_favorites
  assert_output --partial "'unity://devices', 'application://Korvel.desktop']"
  run UnityLauncherIconIsPinned Korvel.desktop
  assert_output 0

  run UnityLauncherIconUnpin Korvel.desktop
  assert_success
  assert_output ""
  run UnityLauncherIconIsPinned Korvel.desktop
  assert_output 1

  run standin_unity_calls
  assert_equal "${#lines[@]}" 2
  assert_line --index 0 --partial 'UpdateLauncherIconFavoriteState "application://Korvel.desktop" True'
  assert_line --index 1 --partial 'UpdateLauncherIconFavoriteState "application://Korvel.desktop" False'
  assert_equal "$(cat "$SLEEPS")" $'1\n1'
}

@test "pin and unpin succeed in a home whose path is not UTF-8" {
  standin_start --no-firefox --home "$BATS_TEST_TMPDIR/h"$'\xe9'"me"
  record_sleep
  run UnityLauncherIconPin Korvel.desktop
  assert_success
  assert_output ""
  run UnityLauncherIconIsPinned Korvel.desktop
  assert_output 0
  run UnityLauncherIconUnpin Korvel.desktop
  assert_success
  run UnityLauncherIconIsPinned Korvel.desktop
  assert_output 1
}

@test "pin and unpin with no name make no call and no pause" {
  standin_start --no-firefox
  record_sleep
  local fn
  for fn in UnityLauncherIconPin UnityLauncherIconUnpin; do
    run "$fn" ""
    assert_success
    assert_output ""
    run "$fn"
    assert_success
  done
  run standin_unity_calls
  assert_output ""
  assert_equal "$(cat "$SLEEPS")" ""
}

@test "unpin started: the launcher has answered on return, its pause goes on in the job named; the dash's job pauses not" {
  standin_start --no-firefox
  standin_set_favorites application://other.desktop application://Korvel.desktop
  SLEEPS=$BATS_TEST_TMPDIR/sleeps GATE=$BATS_TEST_TMPDIR/gate
  : >"$SLEEPS"
  mkfifo "$GATE"
  # The pause lasts until the test opens the gate.
  sleep() { printf '%s\n' "$*" >>"$SLEEPS"; read -r _ <"$GATE"; }
  local job
  UnityLauncherIconUnpinStart Korvel.desktop
  job=${jobPids[unpin]-}
  assert_equal "$(standin_favorites)" "['application://other.desktop']"
  run standin_unity_calls
  assert_output --partial 'UpdateLauncherIconFavoriteState "application://Korvel.desktop" False'
  assert [ -n "$job" ]
  assert kill -0 "$job"
  echo >"$GATE"
  JobWait unpin
  assert_equal "$(cat "$SLEEPS")" 1
  standin_stop

  dash_start default --no-unity
  record_sleep
  standin_set_dash_favorites a.desktop Korvel.desktop
  UnityLauncherIconUnpinStart Korvel.desktop
  assert [ -n "${jobPids[unpin]-}" ]
  JobWait unpin
  assert_equal "$(standin_dash_favorites)" "['a.desktop']"
  assert_equal "$(cat "$SLEEPS")" ""

  UnityLauncherIconUnpinStart ""
  assert_equal "${jobPids[unpin]-}" ""
}

@test "pin and unpin without a launcher service or dash are silent, change nothing and wait for nothing" {
  standin_start --no-unity --no-firefox
  record_sleep
  local before
  before=$(gsettings get com.canonical.Unity.Launcher favorites 2>&1 || :)
  run UnityLauncherIconPin Korvel.desktop
  assert_success
  assert_output ""
  run UnityLauncherIconUnpin Korvel.desktop
  assert_success
  assert_output ""
  assert_equal "$(gsettings get com.canonical.Unity.Launcher favorites 2>&1 || :)" "$before"
  assert_equal "$(cat "$SLEEPS")" ""
}

own_shell_name() { # <plasma|cinnamon|gnome>: a program that owns that desktop shell's name on the bus, its script call answering null
  local name path iface method in_sig out_sig ret tries
  case $1 in
    gnome) name=org.gnome.Shell path=/org/gnome/Shell iface=org.gnome.Shell method=Eval
      out_sig=bs ret='ret = (False, "")' ;;
    plasma) name=org.kde.plasmashell path=/PlasmaShell iface=org.kde.PlasmaShell method=evaluateScript
      out_sig=s ret='ret = "null" + chr(10)' ;;
    cinnamon) name=org.Cinnamon path=/org/Cinnamon iface=org.Cinnamon method=Eval
      out_sig=bs ret='ret = (True, chr(34) + "null" + chr(34))' ;;
  esac
  in_sig=s
  /usr/bin/python3 -m dbusmock "$name" "$path" "$iface" </dev/null >/dev/null 2>&1 3>&- &
  for ((tries = 0; tries < 100; tries++)); do
    gdbus call --session --dest "$name" --object-path "$path" --method org.freedesktop.DBus.Mock.AddMethod \
      "''" "$method" "$in_sig" "$out_sig" "'$ret'" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

@test "the dock follows the desktop that runs, asking the bus once per session; the next desktop is asked anew" {
  # XDG_CURRENT_DESKTOP ("-": unset), desktop options, shells owning their
  # names, the dock chosen, the questions put to the bus
  local -a cases=(
    "-|--no-firefox|-|unity|(ListNames)"
    "-|--no-unity --gnome-shell --no-firefox|-|dash|(ListNames)"
    "-|--no-unity --no-firefox|-|none|(ListNames)"
    "-|--gnome-shell --no-firefox|-|unity|(ListNames)"
    "-|--no-unity --gnome-shell --no-firefox|plasma|plasma|(ListNames)"
    "-|--no-unity --gnome-shell --no-firefox|cinnamon|cinnamon|(ListNames)"
    "-|--no-unity --gnome-shell --no-firefox|gnome|dash|(ListNames)"
    "-|--no-unity --no-firefox|gnome|none|(ListNames)"
    "Unity|--gnome-shell --no-firefox|-|unity|com.canonical.Unity.Launcher"
    "Unity:Unity7:ubuntu|--no-unity --gnome-shell --no-firefox|-|none|com.canonical.Unity.Launcher"
    "KDE|--no-unity --gnome-shell --no-firefox|plasma|plasma|org.kde.plasmashell"
    "KDE|--gnome-shell --no-firefox|-|none|org.kde.plasmashell"
    "X-Cinnamon|--no-unity --gnome-shell --no-firefox|cinnamon|cinnamon|org.Cinnamon"
    "X-Cinnamon|--no-unity --gnome-shell --no-firefox|-|none|org.Cinnamon"
    "GNOME|--gnome-shell --no-firefox|-|dash|"
    "ubuntu:GNOME|--no-unity --gnome-shell --no-firefox|-|dash|"
    "gnome|--no-unity --no-firefox|-|none|"
    "XFCE|--gnome-shell --no-firefox|plasma|none|"
    "MATE|--gnome-shell --no-firefox|-|none|"
    "Budgie:GNOME|--no-unity --gnome-shell --no-firefox|-|none|"
    "sway|--gnome-shell --no-firefox|-|none|"
  )
  local case named options shell expected queries i=0 pinned favorites
  for case in "${cases[@]}"; do
    IFS='|' read -r named options shell expected queries <<<"$case"
    # shellcheck disable=SC2086 # the options are words
    standin_start --root "$BATS_TEST_TMPDIR/choice$((i++))" $options
    [[ $shell == - ]] || own_shell_name "$shell"
    if [[ $named == - ]]; then unset XDG_CURRENT_DESKTOP; else export XDG_CURRENT_DESKTOP=$named; fi
    record_sleep
    standin_name_queries_start
    # As install and uninstall call them: the reads in substitutions after
    # the choice in the caller's own shell, the pin, then the unpins.
    DockChoose
    pinned=$(UnityLauncherIconIsPinned Korvel.desktop)
    favorites=$(UnityLauncherFavorites)
    UnityLauncherIconPin Korvel.desktop "$favorites"
    UnityLauncherIconUnpin Korvel.desktop
    UnityLauncherIconUnpinStart Korvel.desktop
    JobWait unpin
    assert_equal "$case: $pinned" "$case: 1"
    assert_equal "$case: $dockBackend" "$case: $expected"
    assert_equal "$case: $(standin_name_queries)" "$case: $queries"
    # Only the dash writes GNOME Shell's key, wherever its schema is there.
    if [[ $expected != dash && $options == *--gnome-shell* ]]; then
      refute grep -q '^favorite-apps=' "$XDG_CONFIG_HOME/glib-2.0/settings/keyfile"
    fi
    standin_stop
  done
  unset XDG_CURRENT_DESKTOP
}

# --- the desktop shells' scripts (KDE Plasma, Cinnamon) -------------------

# Names that end a string literal, a script or a quoting of gdbus' if
# spliced as they are.
HOSTILE_NAMES=(
  'Korvel.desktop'
  '"); print("owned'
  "it's \\ odd, \"quoted\".desktop"
  $'two\nlines\tand\r more.desktop'
  $'line\u2028separated\u2029.desktop'
  'Ünïcödé 名前 🎉.desktop'
  '${HOME}`id`$(id).desktop'
)

@test "scripts: a name becomes a JavaScript literal of exactly its text, which nothing in it can end" {
  local name literal
  for name in "${HOSTILE_NAMES[@]}"; do
    dockJsonItemOf literal "$name"
    dockScriptLiteralOf literal "$literal"
    # Spliced into a script between other code, the literal is the name.
    run node -e 'process.stdout.write(eval("var before = 1; (" + process.argv[1] + ");"))' -- "$literal"
    assert_success
    assert_equal "$output" "$name"
    [[ $literal != *[$'\n\r\u2028\u2029']* ]]
  done
  # A list stays a list of exactly its items.
  dockJsonListOf literal "$(jq -n --arg a "${HOSTILE_NAMES[1]}" '$a')" "$(jq -n --arg a "${HOSTILE_NAMES[3]}" '$a')"
  dockScriptLiteralOf literal "$literal"
  run node -e 'process.stdout.write(JSON.stringify(eval("(" + process.argv[1] + ")")))' -- "$literal"
  assert_output "$(jq -c -n --arg a "${HOSTILE_NAMES[1]}" --arg b "${HOSTILE_NAMES[3]}" '[$a, $b]')"
  run dockScriptLiteralOf literal 'not JSON'
  assert_failure
}

@test "scripts: the script reaches the shell byte for byte, and its answer comes back as the JSON it encoded" {
  local name script answer_js encoded reply tries
  standin_start --no-unity --no-firefox
  # A program that owns a name and answers each script with its SHA-256.
  /usr/bin/python3 -m dbusmock org.korvel.test.Shell /Shell org.korvel.test.Shell </dev/null >/dev/null 2>&1 3>&- &
  for ((tries = 0; tries < 100; tries++)); do
    gdbus call --session --dest org.korvel.test.Shell --object-path /Shell \
      --method org.freedesktop.DBus.Mock.AddMethod "''" Run s s \
      "'import hashlib; ret = hashlib.sha256(args[0].encode()).hexdigest()'" >/dev/null 2>&1 && break
    sleep 0.1
  done
  dockScriptAnswerJsInto answer_js
  for name in "${HOSTILE_NAMES[@]}"; do
    script="var name = '$name'; // \\ '\\'' \"(x)\""
    dockScriptCall reply org.korvel.test.Shell /Shell org.korvel.test.Shell.Run "$script"
    assert_equal "$name: $reply" "$name: ('$(printf '%s' "$script" | sha256sum | cut -d' ' -f1)',)"
    # What a script answers, read back.
    encoded=$(node -e "$answer_js"'
      process.stdout.write(korvelAnswer({name: process.argv[1], list: [process.argv[1], "b"]}))' -- "$name")
    dockScriptAnswerInto reply "$encoded"
    assert_equal "$(jq -c . <<<"$reply")" "$(jq -c -n --arg a "$name" '{name: $a, list: [$a, "b"]}')"
  done
  run dockScriptAnswerInto reply "a'b"
  assert_failure
  run dockScriptAnswerInto reply 'a\x41'
  assert_failure
}

@test "scripts: once install has moved the unpacked application directory into the home, the scripts are read there, only as the user's own files" {
  local unpacked=$BATS_TEST_TMPDIR/unpacked/Korvel
  export HOME=$BATS_TEST_TMPDIR/home
  mkdir -p -- "$unpacked" "$HOME"
  cp -R -- "$KORVEL_SOURCE_DIR/package/archive/Korvel/extra-funcs" "$KORVEL_SOURCE_DIR/package/archive/Korvel/extra-funcs.d" \
    "$KORVEL_SOURCE_DIR/package/archive/Korvel/dock.d" "$unpacked/"
  # shellcheck disable=SC2016 # the library's own variables
  local script='source "$1/extra-funcs" && APP_DIR=Korvel && mv -T -- "$1" "$HOME/Korvel" &&
    dockScriptProgramInto program plasma && printf "%s" "$program"'
  run bash -c "$script" _ "$unpacked"
  assert_success
  assert_output "$(cat -- "$KORVEL_SOURCE_DIR/package/archive/Korvel/dock.d/plasma.js")"

  rm -rf -- "$HOME/Korvel"
  mkdir -p -- "$unpacked"
  cp -R -- "$KORVEL_SOURCE_DIR/package/archive/Korvel/extra-funcs" "$KORVEL_SOURCE_DIR/package/archive/Korvel/extra-funcs.d" \
    "$KORVEL_SOURCE_DIR/package/archive/Korvel/dock.d" "$unpacked/"
  mv -- "$unpacked/dock.d/plasma.js" "$BATS_TEST_TMPDIR/plasma.js"
  ln -s -- "$BATS_TEST_TMPDIR/plasma.js" "$unpacked/dock.d/plasma.js"
  run bash -c "$script" _ "$unpacked"
  assert_failure
}

@test "JSON lists: the pin goes between its earlier neighbours, an unpin drops only its items, other items stay whole" {
  local odd list
  odd=$(jq -c -n --arg a "${HOSTILE_NAMES[2]}" --arg b "${HOSTILE_NAMES[3]}" '[$a, $b]')
  # now|earlier|expected after the pin
  local -a cases=(
    '["a","b","c"]|["a","Korvel.desktop","c"]|["a","Korvel.desktop","b","c"]'
    '["b","c"]|["a","Korvel.desktop","c"]|["b","Korvel.desktop","c"]'
    '["a","b"]||["a","b","Korvel.desktop"]'
    '[]|not a list|["Korvel.desktop"]'
    "$odd|$(jq -c '["Korvel.desktop", .[1]]' <<<"$odd")|$(jq -c '["Korvel.desktop"] + .' <<<"$odd" | jq -c '[.[1], .[0], .[2]]')"
    "$odd||$(jq -c '. + ["Korvel.desktop"]' <<<"$odd")"
  )
  local case now earlier expected
  for case in "${cases[@]}"; do
    IFS='|' read -r now earlier expected <<<"$case"
    dockJsonListWithItem list "$now" Korvel.desktop "$earlier"
    assert_equal "$case: $list" "$case: $expected"
    dockJsonListWithout list "$expected" dockJsonItemIs Korvel.desktop
    assert_equal "$case: $list" "$case: $(jq -c . <<<"$now")"
  done
  # Already there: nothing to store; no Korvel item: nothing to store.
  dockJsonListWithItem list '["Korvel.desktop","a"]' Korvel.desktop ''
  assert_equal "$list" ""
  dockJsonListWithout list '["a"]' dockJsonItemIs Korvel.desktop
  assert_equal "$list" ""
  run dockJsonListWithItem list '{"a":1}' Korvel.desktop ''
  assert_failure
  run dockJsonListWithout list '["a",1]' dockJsonItemIs Korvel.desktop
  assert_failure
}

# --- GNOME Shell's dash ----------------------------------------------------

# Lists as the user may have them, each with the list that pinning Korvel
# gives, in gsettings' form: the schema's own default, an empty list, and
# items that only a real parse keeps whole (a quote, a comma, a backslash).
DASH_CASES=(
  "default|['org.gnome.Epiphany.desktop', 'org.gnome.Calendar.desktop', 'org.gnome.Music.desktop', 'org.gnome.Nautilus.desktop', 'org.gnome.Software.desktop', 'Korvel.desktop']"
  "empty|['Korvel.desktop']"
  "odd|[\"it's, odd.desktop\", 'back\\\\slash.desktop', 'firefox-esr.desktop', 'Korvel.desktop']"
)

dash_start() { # <case> [standin_start option...]: a desktop with the dash and the case's list
  local name=$1
  shift
  standin_start --root "$BATS_TEST_TMPDIR/$name" --gnome-shell --no-firefox "$@"
  case $name in
    empty) standin_set_dash_favorites ;;
    odd) standin_set_dash_favorites "it's, odd.desktop" 'back\slash.desktop' firefox-esr.desktop ;;
  esac
}

@test "dash: pin appends once after the user's items, unpin gives the list back, is-pinned follows, no pause" {
  local case name pinned before
  for case in "${DASH_CASES[@]}"; do
    name=${case%%|*} pinned=${case#*|}
    dash_start "$name" --no-unity
    record_sleep
    before=$(standin_dash_favorites)
    run UnityLauncherIconIsPinned Korvel.desktop
    assert_output 1

    UnityLauncherIconPin Korvel.desktop
    run standin_dash_favorites
    assert_output "$pinned"
    UnityLauncherIconPin Korvel.desktop
    run standin_dash_favorites
    assert_output "$pinned"
    run UnityLauncherIconIsPinned Korvel.desktop
    assert_output 0

    run UnityLauncherIconUnpin Korvel.desktop
    assert_success
    assert_output ""
    run standin_dash_favorites
    assert_output "$before"
    run UnityLauncherIconIsPinned Korvel.desktop
    assert_output 1
    assert_equal "$(cat "$SLEEPS")" ""
    standin_stop
  done
}

@test "dash: unpin drops every Korvel item wherever it stands; is-pinned wants a whole item" {
  dash_start unpin --no-unity
  standin_set_dash_favorites Korvel.desktop a.desktop Korvel.desktop "b'c.desktop" Korvel.desktop
  UnityLauncherIconUnpin Korvel.desktop
  run standin_dash_favorites
  assert_output "['a.desktop', \"b'c.desktop\"]"
  UnityLauncherIconUnpin Korvel.desktop
  run standin_dash_favorites
  assert_output "['a.desktop', \"b'c.desktop\"]"
  standin_set_dash_favorites Korvel.desktop
  UnityLauncherIconUnpin Korvel.desktop
  run standin_dash_favorites
  assert_output "@as []"

  local -a near=(OldKorvel.desktop Korvel.desktop.bak application://Korvel.desktop "Korvel.desktop'" KorvelXdesktop)
  standin_set_dash_favorites "${near[@]}"
  run UnityLauncherIconIsPinned Korvel.desktop
  assert_output 1
}

# Where a pin goes back to: the favourites before the earlier uninstaller
# unpinned the icon (K), the favourites now, and the list after the pin. The
# icon goes after its nearest earlier predecessor still there, else before
# its nearest successor, else (and when it was not pinned before) at the end.
PLACE_CASES=(
  "a K b|a b|a K b"
  "K a b|a b|K a b"
  "a b K|a b|a b K"
  "a gone K b|a b|a K b"
  "gone K b|a b|a K b"
  "gone K|a b|a b K"
  "a b|a b|a b K"
  "it's,x K back\\slash|it's,x back\\slash|it's,x K back\\slash"
  "|a|a K"
)

# place_items <words>: the desktop file names of a case, K being Korvel's.
place_items() {
  local word
  PLACE=()
  for word in $1; do
    [[ $word == K ]] && word=Korvel || word=${word//,/, }
    PLACE+=("$word.desktop")
  done
}

@test "pin puts the icon back between its earlier neighbours, on the dash and the Unity launcher" {
  local case before now expected earlier launcher prefix
  for launcher in dash unity; do
    prefix=""
    if [[ $launcher == dash ]]; then
      dash_start "place-$launcher" --no-unity
    else
      standin_start --root "$BATS_TEST_TMPDIR/place-$launcher" --no-firefox
      prefix=application://
    fi
    record_sleep
    for case in "${PLACE_CASES[@]}"; do
      IFS='|' read -r before now expected <<<"$case"
      place_items "$before"
      set_launcher_list "$launcher" "${PLACE[@]/#/$prefix}"
      earlier=$(UnityLauncherFavorites)
      place_items "$now"
      set_launcher_list "$launcher" "${PLACE[@]/#/$prefix}"
      UnityLauncherIconPin Korvel.desktop "$earlier"
      place_items "$expected"
      run get_launcher_list "$launcher"
      assert_output "$(launcher_list_text "$launcher" "${PLACE[@]/#/$prefix}")"
    done
    standin_stop
  done
}

set_launcher_list() { # <dash|unity> <item>...
  local launcher=$1
  shift
  if [[ $launcher == dash ]]; then
    standin_set_dash_favorites "$@"
  else
    standin_set_favorites "$@"
  fi
}

get_launcher_list() { # <dash|unity>
  if [[ $1 == dash ]]; then
    standin_dash_favorites
  else
    standin_favorites
  fi
}

launcher_list_text() { # <dash|unity> <item>...: the list as gsettings prints it, from a scratch store
  local launcher=$1 scratch=$BATS_TEST_TMPDIR/scratch-settings
  local -a key=(org.gnome.shell favorite-apps)
  [[ $launcher == dash ]] || key=(com.canonical.Unity.Launcher favorites)
  shift
  XDG_CONFIG_HOME=$scratch gsettings set "${key[@]}" "$(_standin_strv "$@")"
  XDG_CONFIG_HOME=$scratch gsettings get "${key[@]}"
}

@test "dash: an unpin that leaves the schema's default resets the key; a list of the user's own stays theirs" {
  dash_start reset --no-unity
  local keyfile="$XDG_CONFIG_HOME/glib-2.0/settings/keyfile" default
  default=$(standin_dash_favorites)
  refute grep -q '^favorite-apps=' "$keyfile"

  UnityLauncherIconPin Korvel.desktop
  assert grep -q '^favorite-apps=' "$keyfile"
  UnityLauncherIconUnpin Korvel.desktop
  assert_equal "$(standin_dash_favorites)" "$default"
  refute grep -q '^favorite-apps=' "$keyfile"

  standin_set_dash_favorites a.desktop Korvel.desktop
  UnityLauncherIconUnpin Korvel.desktop
  assert_equal "$(standin_dash_favorites)" "['a.desktop']"
  assert grep -q '^favorite-apps=' "$keyfile"
}

@test "dash: a Unity launcher that answers on the bus keeps priority over the dash" {
  dash_start unity
  record_sleep
  UnityLauncherIconPin Korvel.desktop
  run standin_favorites
  assert_output --partial "'application://Korvel.desktop'"
  run standin_dash_favorites
  refute_output --partial Korvel
  run UnityLauncherIconIsPinned Korvel.desktop
  assert_output 0
  # The dash holding it does not make Unity's answer.
  standin_set_dash_favorites Korvel.desktop
  UnityLauncherIconUnpin Korvel.desktop
  run UnityLauncherIconIsPinned Korvel.desktop
  assert_output 1
  run standin_dash_favorites
  assert_output "['Korvel.desktop']"
  run standin_unity_calls
  assert_equal "${#lines[@]}" 2
  assert_equal "$(cat "$SLEEPS")" $'1\n1'
}

# --- Compiz ----------------------------------------------------------------

@test "compiz: the option goes off once in each listed profile, at that profile's own path" {
  # Names with quotes, commas and backslashes, which gsettings prints in
  # double quotes or escaped, each name its own profile.
  local -a cases=("Work Desk" "Default|unity|Work Desk" "it's|a, b|say \"hi\"|back\\slash")
  local case i=0 name
  local -a profiles expected
  for case in "${cases[@]}"; do
    i=$((i + 1))
    standin_start --root "$BATS_TEST_TMPDIR/compiz$i" --no-unity --no-firefox
    IFS='|' read -r -a profiles <<<"$case"
    standin_set_compiz_profiles "${profiles[@]}"
    record_gsettings
    # Called directly, not through run, so that a change of IFS would show.
    IFS=$':\n'
    CompizSettingsFix >"$BATS_TEST_TMPDIR/out" 2>&1
    local ifs_after=$IFS
    IFS=$' \t\n'
    assert_equal "$ifs_after" $':\n'
    assert_equal "$(cat "$BATS_TEST_TMPDIR/out")" ""

    expected=("get|org.compiz|existing-profiles")
    for name in "${profiles[@]}"; do
      expected+=("set|org.compiz.core:/org/compiz/profiles/$name/plugins/core/|ignore-hints-when-maximized|false")
    done
    assert_equal "$(cat "$GSETTINGS_CALLS")" "$(printf '%s\n' "${expected[@]}")"
    unset -f gsettings
    for name in "${profiles[@]}"; do
      run standin_compiz_value "$name"
      assert_output false
    done
    # A profile that is not listed keeps its value.
    run standin_compiz_value Spare
    assert_output true
    standin_stop
  done
}

@test "compiz: an empty profile list or a missing schema changes nothing" {
  standin_start --no-unity --no-firefox
  standin_set_compiz_profiles
  record_gsettings
  run CompizSettingsFix
  assert_success
  assert_output ""
  assert_equal "$(cat "$GSETTINGS_CALLS")" "get|org.compiz|existing-profiles"
  unset -f gsettings
  local keyfile="$XDG_CONFIG_HOME/glib-2.0/settings/keyfile"
  run grep -c ignore-hints "$keyfile"
  assert_output 0

  standin_stop
  standin_start --root "$BATS_TEST_TMPDIR/none" --no-compiz --no-unity --no-firefox
  record_gsettings
  run CompizSettingsFix
  assert_success
  assert_output ""
  assert_equal "$(cat "$GSETTINGS_CALLS")" "get|org.compiz|existing-profiles"
}

# --- Firefox ---------------------------------------------------------------

@test "firefox: every profile loses exactly the scheme's member, written compact (gojq and jq)" {
  local impl profile
  for impl in gojq jq; do
    standin_start --root "$BATS_TEST_TMPDIR/$impl" --no-unity --no-compiz
    ln -sf "$(command -v "$impl")" "$JQ_DIR/jq"
    # Firefox writes one line; a spread-out file shows that the result is compact.
    jq . "$FIXTURE_HANDLERS" >"$(classic p9q8r7s6.default)/handlers.json"
    run removeMozillaScheme brenmoor "$JQ_DIR"
    assert_success
    assert_output ""
    for profile in "${CLASSIC_PROFILES[@]}"; do
      assert_scheme_removed "$(classic "$profile")/handlers.json" "$FIXTURE_HANDLERS"
    done
    run jq -c '.schemes | keys' "$(classic "${CLASSIC_PROFILES[0]}")/handlers.json"
    assert_output '["irc","mailto","web+brenmoor"]'
    standin_stop
  done
}

@test "firefox: a file that does not name the scheme is not written at all" {
  standin_start --no-unity --no-compiz
  local handlers
  handlers="$(classic p9q8r7s6.default)/handlers.json"
  # Spread out, with web+brenmoor but not brenmoor: a rewrite would show.
  jq 'del(.schemes.brenmoor)' "$FIXTURE_HANDLERS" >"$BATS_TEST_TMPDIR/without.json"
  cp -p "$BATS_TEST_TMPDIR/without.json" "$handlers"
  touch -d '2020-01-01' "$handlers"
  local before
  before=$(stat -c '%i %Y' "$handlers")
  removeMozillaScheme brenmoor "$JQ_DIR"
  assert_untouched "$handlers" "$BATS_TEST_TMPDIR/without.json"
  assert_equal "$(stat -c '%i %Y' "$handlers")" "$before"
}

@test "firefox: the scheme is data to jq, never part of its program" {
  standin_start --no-unity --no-compiz
  local handlers
  handlers="$(classic p9q8r7s6.default)/handlers.json"
  jq -c '.schemes["a\"b"] = {"action": 4}' "$FIXTURE_HANDLERS" >"$handlers"
  cp "$handlers" "$BATS_TEST_TMPDIR/before.json"

  local scheme
  for scheme in 'brenmoor"]) | .schemes = {} | del(.x["' 'mailto"' '"] | halt_error("x'; do
    run removeMozillaScheme "$scheme" "$JQ_DIR"
    assert_success
    run jq -n --slurpfile now "$handlers" --slurpfile was "$BATS_TEST_TMPDIR/before.json" '$now == $was'
    assert_output true
  done
  # A name with a quote is removed like any other.
  removeMozillaScheme 'a"b' "$JQ_DIR"
  run jq -c '.schemes | keys' "$handlers"
  assert_output '["brenmoor","irc","mailto","web+brenmoor"]'
}

@test "firefox: a file that is not JSON stays exactly as it was, nothing beside it, and the next profile is still done" {
  standin_start --no-unity --no-compiz
  local bad good dir
  bad="$(classic "${CLASSIC_PROFILES[0]}")/handlers.json"
  good="$(classic "${CLASSIC_PROFILES[1]}")/handlers.json"
  printf '{"schemes":{"brenmoor":{}},' >"$bad"
  chmod 0600 "$bad"
  cp -p "$bad" "$BATS_TEST_TMPDIR/bad.json"
  dir=$(ls -A --full-time "${bad%/*}")
  run --separate-stderr removeMozillaScheme brenmoor "$JQ_DIR"
  assert_failure 1
  assert_output ""
  # One line that names the file, not jq's own complaint.
  assert_equal "$stderr" "Korvel's uninstall left the brenmoor: handler in $bad: it is not a JSON object Firefox could read"
  assert_untouched "$bad" "$BATS_TEST_TMPDIR/bad.json"
  assert_equal "$(ls -A --full-time "${bad%/*}")" "$dir"
  assert_scheme_removed "$good" "$FIXTURE_HANDLERS"
}

@test "firefox: an empty handlers.json stays empty; no jq leaves every file as it was with nothing beside it" {
  standin_start --no-unity --no-compiz
  local empty
  empty="$(classic "${CLASSIC_PROFILES[0]}")/handlers.json"
  : >"$empty"
  run removeMozillaScheme brenmoor "$JQ_DIR"
  assert_success
  assert [ -f "$empty" ] && assert [ ! -s "$empty" ]
  assert_equal "$(ls -A "${empty%/*}")" handlers.json

  local other
  other="$(classic "${CLASSIC_PROFILES[1]}")/handlers.json"
  cp "$FIXTURE_HANDLERS" "$other"
  run --separate-stderr removeMozillaScheme brenmoor "$BATS_TEST_TMPDIR/no such dir"
  assert_failure 1
  grep -qxF "Korvel's uninstall left the brenmoor: handler in $other: the uninstall's jq is missing" <<<"$stderr"
  assert_untouched "$other"
  assert_equal "$(ls -A "${other%/*}")" handlers.json
}

@test "firefox: a linked handlers.json is edited where it points and stays a link; the mode stays" {
  standin_start --no-unity --no-compiz
  umask 022
  local profile target mode
  # A dotfile manager's link, relative and through a second link.
  profile=$(classic p9q8r7s6.default)
  target="$BATS_TEST_TMPDIR/dotfiles/firefox handlers.json"
  mkdir -p "${target%/*}"
  cp "$FIXTURE_HANDLERS" "$target"
  chmod 0640 "$target"
  ln -s "../dotfiles/firefox handlers.json" "$BATS_TEST_TMPDIR/desktop/hop.json"
  ln -sf "../../../../hop.json" "$profile/handlers.json"
  assert_equal "$(readlink -f "$profile/handlers.json")" "$target"
  # Firefox writes its handler file with mode 0600.
  for mode in 600 640 444; do
    chmod "$mode" "$(classic k3x9d2lf.default-release)/handlers.json"
    cp "$FIXTURE_HANDLERS" "$target"
    run removeMozillaScheme brenmoor "$JQ_DIR"
    assert_success
    assert [ -L "$profile/handlers.json" ]
    assert [ -L "$BATS_TEST_TMPDIR/desktop/hop.json" ]
    assert_scheme_removed "$target" "$FIXTURE_HANDLERS"
    assert_equal "$(stat -c %a "$target")" 640
    assert_equal "$(stat -c %a "$(classic k3x9d2lf.default-release)/handlers.json")" "$mode"
    assert_equal "$(ls -A "${target%/*}")" "firefox handlers.json"
    assert_equal "$(ls -A "$profile")" handlers.json
    cp -f --remove-destination "$FIXTURE_HANDLERS" "$(classic k3x9d2lf.default-release)/handlers.json"
  done
}

@test "firefox: no profiles.ini, or a profile without handlers.json, is passed over" {
  standin_start --no-unity --no-compiz --no-firefox
  local loose="$HOME/.mozilla/firefox/loose.default"
  mkdir -p "$loose"
  cp "$FIXTURE_HANDLERS" "$loose/"
  run removeMozillaScheme brenmoor "$JQ_DIR"
  assert_success
  assert_untouched "$loose/handlers.json"

  standin_firefox_place classic
  rm "$(classic p9q8r7s6.default)/handlers.json"
  run removeMozillaScheme brenmoor "$JQ_DIR"
  assert_success
  assert_equal "$(ls -A "$(classic p9q8r7s6.default)")" ""
  assert_scheme_removed "$(classic k3x9d2lf.default-release)/handlers.json" "$FIXTURE_HANDLERS"
}

@test "firefox: only lines that begin with a non-empty Path= name a profile" {
  standin_start --no-unity --no-compiz --no-firefox
  local firefox="$HOME/.mozilla/firefox" dir
  local -a ignored=(" Path=lead" "path=lower" "PATH=upper" "#Path=comment" "XPath=prefix" "Path =blank")
  mkdir -p "$firefox/real one" "$firefox/last"
  {
    printf '[Profile0]\nPath=\n'
    printf '%s\n' "${ignored[@]}"
    printf 'Path=real one\n'
    printf 'Path=last' # no line feed at the end of the file
  } >"$firefox/profiles.ini"
  # "Path=" taken as a profile would mean the Firefox directory itself.
  cp "$FIXTURE_HANDLERS" "$firefox/handlers.json"
  for dir in lead lower upper comment prefix blank "real one" last; do
    mkdir -p "$firefox/$dir"
    cp "$FIXTURE_HANDLERS" "$firefox/$dir/handlers.json"
  done

  run removeMozillaScheme brenmoor "$JQ_DIR"
  assert_success
  assert_untouched "$firefox/handlers.json"
  for dir in lead lower upper comment prefix blank; do
    assert_untouched "$firefox/$dir/handlers.json"
  done
  assert_scheme_removed "$firefox/real one/handlers.json" "$FIXTURE_HANDLERS"
  assert_scheme_removed "$firefox/last/handlers.json" "$FIXTURE_HANDLERS"
}

@test "firefox: profiles in the XDG place, alone and next to the classic place, are cleaned" {
  local firefox profile
  for firefox in xdg both; do
    standin_start --root "$BATS_TEST_TMPDIR/$firefox" --no-unity --no-compiz --firefox "$firefox"
    run removeMozillaScheme brenmoor "$JQ_DIR"
    assert_success
    for profile in "${XDG_PROFILES[@]}"; do
      assert_scheme_removed "$(xdg "$profile")/handlers.json" "$FIXTURE_HANDLERS"
    done
    if [[ "$firefox" == both ]]; then
      for profile in "${CLASSIC_PROFILES[@]}"; do
        assert_scheme_removed "$(classic "$profile")/handlers.json" "$FIXTURE_HANDLERS"
      done
    fi
    standin_stop
  done
  # XDG_CONFIG_HOME unset: the place is $HOME/.config.
  standin_start --root "$BATS_TEST_TMPDIR/default" --no-unity --no-compiz --firefox xdg
  unset XDG_CONFIG_HOME
  removeMozillaScheme brenmoor "$JQ_DIR"
  assert_scheme_removed "$HOME/.config/mozilla/firefox/wrngvdsb.default/handlers.json" "$FIXTURE_HANDLERS"
}

@test "firefox: the snap's and the Flatpak's profiles are cleaned, each place alone" {
  local place profile
  local -a dirs
  for place in snap flatpak flatpak-xdg; do
    standin_start --root "$BATS_TEST_TMPDIR/$place" --no-unity --no-compiz --firefox "$place"
    mapfile -t dirs < <(standin_firefox_profile_dirs)
    assert_equal "${#dirs[@]}" 3
    [[ ${dirs[0]} == "$(standin_firefox_dir "$place")"/* ]]
    run removeMozillaScheme brenmoor "$JQ_DIR"
    assert_success
    for profile in "${dirs[@]}"; do
      assert_scheme_removed "$profile/handlers.json" "$FIXTURE_HANDLERS"
    done
    standin_stop
  done
}

@test "firefox: a section with IsRelative=0 names its profile by the absolute Path, before or after that line" {
  standin_start --no-unity --no-compiz --no-firefox
  cd "$BATS_TEST_TMPDIR"
  local firefox="$HOME/.mozilla/firefox" dir
  local one="$BATS_TEST_TMPDIR/Elsewhere/work.profile" two="$BATS_TEST_TMPDIR/Other Place/b [2]"
  # Firefox's own section for -CreateProfile "work DIR", then others.
  mkdir -p "$firefox"
  sed "s|^Path=.*|Path=$one|" "$KORVEL_SOURCE_DIR/tests/standin-desktop/fixtures/firefox/absolute/profiles.ini" >"$firefox/profiles.ini"
  printf '%s\n' "[Profile1]" "Path=$two" "IsRelative=0" "" "[Profile2]" "IsRelative=1" "Path=rel.default" \
    "" "[Profile3]" "IsRelative=0" "Path=not/absolute" >>"$firefox/profiles.ini"
  # What joining the absolute paths to the Firefox directory would name.
  for dir in "$one" "$two" "$firefox/rel.default" "$firefox$one" "$firefox$two" "$firefox/not/absolute" "$PWD/not/absolute"; do
    mkdir -p "$dir"
    cp "$FIXTURE_HANDLERS" "$dir/handlers.json"
  done
  run removeMozillaScheme brenmoor "$JQ_DIR"
  assert_success
  for dir in "$one" "$two" "$firefox/rel.default"; do
    assert_scheme_removed "$dir/handlers.json" "$FIXTURE_HANDLERS"
  done
  for dir in "$firefox$one" "$firefox$two" "$firefox/not/absolute" "$PWD/not/absolute"; do
    assert_untouched "$dir/handlers.json"
  done
}

# --- The running menu ------------------------------------------------------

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

# --- The caller ------------------------------------------------------------

@test "no function stops a caller under set -euo pipefail and noclobber, in a home with odd characters" {
  standin_start --home "$BATS_TEST_TMPDIR/h&m|e \$x[1]* 'q\"" --no-unity --no-compiz
  local bad good
  bad="$(classic "${CLASSIC_PROFILES[0]}")/handlers.json"
  good="$(classic "${CLASSIC_PROFILES[1]}")/handlers.json"
  printf 'not json' >"$bad"
  printf 'stale' >"$bad.tmp"
  # shellcheck disable=SC2016 # the script expands its own arguments
  run --separate-stderr bash -c '
    set -euo pipefail -o noclobber
    source "$1"
    sleep() { :; }
    UnityLauncherIconIsPinned Korvel.desktop
    UnityLauncherIconPin Korvel.desktop
    UnityLauncherIconUnpin Korvel.desktop
    CompizSettingsFix
    # A profile that keeps the scheme is a failure the caller is told of.
    removeMozillaScheme brenmoor "$2/missing" || echo kept
    removeMozillaScheme brenmoor "$2" || echo kept
    reportNotification "Korvel is installed" 1
    UnityLauncherFavorites
    UnityLauncherIconPin Korvel.desktop "['"'"'a.desktop'"'"']"
    DesktopStateRecord "$3/none.desktop" "$3/record"
    # Recorded as not there, but now holding something: it cannot go.
    mkdir -p -- "$HOME/.gnome/apps" && : >"$HOME/.gnome/apps/own.desktop"
    DesktopLeftoversRemove "$3/record" Korvel.desktop
    mkdir -p -- "$XDG_CONFIG_HOME/menus/applications-merged"
    DesktopMenusReload
    echo survived' _ "$KORVEL_SOURCE_DIR/package/archive/Korvel/extra-funcs" "$JQ_DIR" "$BATS_TEST_TMPDIR"
  assert_success
  assert_output $'1\nkept\nsurvived'
  assert [ -f "$HOME/.gnome/apps/own.desktop" ]
  assert_equal "$(cat "$bad")" "not json"
  assert_scheme_removed "$good" "$FIXTURE_HANDLERS"
}
