#!/usr/bin/env bats
# Which dock serves (the dock module's choice), in the test desktop against
# the real gsettings and gdbus: the desktop named, the shells that own their
# names on the bus, and the Unity launcher before GNOME Shell's dash.
# shellcheck disable=SC2154 # bats' run sets output, lines and stderr

bats_require_minimum_version 1.5.0

load '../lib/common'
load '../standin-desktop/desktop'
load 'library-helpers'
load 'dock-helpers'

setup() {
  library_setup
}

teardown() {
  standin_stop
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
