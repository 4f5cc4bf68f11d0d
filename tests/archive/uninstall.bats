#!/usr/bin/env bats
# The installed uninstaller, run in the test desktop against a real
# installation, real xdg-utils and real processes.
# shellcheck disable=SC2154 # bats' run sets output, lines and stderr

load '../lib/common'
bats_require_minimum_version 1.5.0
load '../standin-desktop/desktop'
load 'uninstall-helpers'
load 'app-copies'

setup() {
  standin_start
  cd "$BATS_TEST_TMPDIR" || return 1
}

teardown() {
  stop_started
  stop_copies
  # A test locks a directory to stop the walk; the desktop must clean it up.
  chmod -R u+rwX -- "${HOME}/Korvel" 2>/dev/null || true
  standin_stop
}

@test "a full run ends the application and removes every trace and the installed files" {
  make_everything
  pin_korvel
  local app
  app=$(start_named Korvel)

  run_uninstall
  assert_success

  assert is_gone "$app"
  assert [ ! -e "${HOME}/Korvel" ]
  assert [ ! -e "${HOME}/.korvel" ]
  assert_traces_removed
  refute is_pinned
  assert_equal "$(standin_favorites)" "['application://other.desktop']"
  assert_firefox_scheme_removed
}

@test "while an install holds the lock, uninstall says that it waits, waits its bound, then says so and changes nothing" {
  make_everything
  local app lock
  app=$(start_named Korvel)
  exec {lock}>>"${HOME}/.korvel/install.lock"
  flock "$lock"

  KORVEL_LOCK_TIMEOUT=1 run_uninstall
  assert_failure 1
  assert_equal "$stderr" "$(printf '%s\n' \
    "Korvel's uninstall is waiting for another install or uninstall of Korvel to finish" \
    "Korvel could not be uninstalled: another install or uninstall of Korvel is running")"
  refute is_gone "$app"
  assert [ -f "${HOME}/Korvel/install.log" ]
  assert [ -f "${HOME}/.korvel/launcher" ]

  exec {lock}>&-
  run_uninstall
  assert_success
  assert is_gone "$app"
  assert [ ! -e "${HOME}/.korvel" ]
}

@test "keep-settings keeps every settings file and removes everything else" {
  make_everything
  pin_korvel
  local app
  app=$(start_named Korvel)

  run_uninstall keep-settings
  assert_success

  assert is_gone "$app"
  local name
  for name in "${SETTINGS_FILES[@]}"; do
    assert [ -f "${HOME}/.korvel/${name}" ]
  done
  assert [ ! -e "${HOME}/Korvel" ]
  assert_traces_removed
  refute is_pinned
}

@test "option words are split at blanks, tabs and line feeds, never globbed, and others ignored" {
  local -a cases=(
    "keep-settings|kept"
    $'foo\tkeep-settings bar|kept'
    $'x\nkeep-settings|kept'
    "keep-setting?|cleared"
    "keep-settings*|cleared"
    "--keep-settings|cleared"
    "Keep-Settings|cleared"
  )
  # A file named like the option in the working directory: a glob would match it.
  touch keep-settings
  # Without install.log the uninstaller and its library stay for every case.
  make_installation
  rm -- "${HOME}/Korvel/install.log"
  local entry words want
  for entry in "${cases[@]}"; do
    words=${entry%|*} want=${entry##*|}
    make_settings
    run_uninstall "$words"
    assert_failure 1
    if [[ "$want" == kept ]]; then
      assert [ -f "${HOME}/.korvel/launcher" ]
    else
      assert [ ! -e "${HOME}/.korvel" ]
    fi
    rm -rf -- "${HOME}/.korvel"
  done
}

@test "help anywhere prints the six lines and changes nothing" {
  make_everything
  pin_korvel
  local app
  app=$(start_named Korvel)
  local -a expected=(
    "Usage: ${HOME}/Korvel/uninstall <options>"
    ""
    "Options:"
    "    keep-settings - keep settings files (default delete)"
    "    help          - display this help and exit"
    ""
  )
  printf '%s\n' "${expected[@]}" >expected
  local -a cases=("help" "keep-settings help" $'foo\thelp' $'help\nkeep-settings' "x keep-settings helper help")
  local words
  for words in "${cases[@]}"; do
    run_uninstall "$words"
    assert_success
    timeout 60 "${HOME}/Korvel/uninstall" "$words" >actual
    assert cmp -- expected actual
  done
  # Words as separate arguments count the same.
  run_uninstall keep-settings help
  assert_success
  assert_output --partial "Options:"

  assert [ -e "/proc/${app}" ]
  assert [ -f "${HOME}/Korvel/install.log" ]
  assert [ -f "${HOME}/.korvel/launcher" ]
  assert [ -f "${HOME}/.mozilla/plugins/${PLUGIN_FILE}" ]
  assert [ -f "${HOME}/.local/share/applications/Korvel.desktop" ]
  assert is_pinned
  run xdg-mime query default x-scheme-handler/brenmoor
  assert_output "Korvel.desktop"
}

@test "two application processes are both ended; a name that only begins with Korvel survives" {
  make_installation
  local one two helper
  one=$(start_named Korvel)
  two=$(start_named Korvel)
  helper=$(start_named KorvelHelper)

  run_uninstall
  assert_success

  assert is_gone "$one"
  assert is_gone "$two"
  assert [ -e "/proc/${helper}" ]
  assert [ ! -e "${HOME}/Korvel" ]
}

@test "a zombie named Korvel does not hold the uninstaller" {
  make_everything
  local zombie app
  zombie=$(start_zombie)
  app=$(start_named Korvel)

  run_uninstall
  assert_success

  # The zombie is still there, yet every step after the wait has run.
  assert_equal "$(process_state "$zombie")" Z
  assert is_gone "$app"
  assert [ ! -e "${HOME}/Korvel" ]
  assert [ ! -e "${HOME}/.korvel" ]
  assert_traces_removed
}

@test "many copies are all killed first, then waited for once within one bound" {
  make_installation
  # Zombies once killed: the wait runs to its bound.
  start_copies 3 "${HOME}/Korvel/Korvel" infinity

  recording_polls run_uninstall
  assert_success

  assert_copies_ended_together
  assert [ ! -e "${HOME}/Korvel" ]
}

@test "a file the user deleted from the installation does not stop the uninstall" {
  make_everything
  rm -- "${HOME}/Korvel/resources/ring.wav"

  run_uninstall
  assert_success
  # Only the notice of the running copies it ends.
  run grep -v "^Korvel's uninstall ends the running Korvel (PID [0-9, ]*)\$" <<<"$stderr"
  assert_output ""

  assert [ ! -e "${HOME}/Korvel" ]
  assert [ ! -e "${HOME}/.korvel" ]
  assert_traces_removed
}

@test "an uninstall stopped by a file it cannot remove keeps itself, and a second run finishes" {
  make_everything
  chmod 0555 "${HOME}/Korvel/resources"

  run_uninstall
  assert_failure 1
  assert [ -f "${HOME}/Korvel/resources/ring.wav" ]
  assert [ -x "${HOME}/Korvel/uninstall" ]
  assert [ -f "${HOME}/Korvel/install.log" ]
  assert_traces_removed

  chmod 0755 "${HOME}/Korvel/resources"
  run_uninstall
  assert_success
  assert [ ! -e "${HOME}/Korvel" ]
}

@test "foreign files keep the settings, manifest and plug-in directories" {
  make_installation
  make_settings notes.txt .hidden.log
  make_browser_files
  local dir
  for dir in "${NMH_DIRS[@]}"; do
    printf '{}\n' >"${HOME}/${dir}/org.other.host.json"
  done
  printf 'ELF' >"${HOME}/${PLUGIN_DIR}/other.so"

  run_uninstall
  assert_success

  assert_equal "$(ls -A "${HOME}/.korvel")" $'.hidden.log\nnotes.txt'
  for dir in "${NMH_DIRS[@]}"; do
    assert_equal "$(ls -A "${HOME}/${dir}")" org.other.host.json
  done
  assert_equal "$(ls -A "${HOME}/${PLUGIN_DIR}")" other.so
}

@test "every Firefox place loses the scheme through the installed jq: snap, Flatpak, absolute and linked profiles" {
  standin_stop
  standin_start --root "${BATS_TEST_TMPDIR}/desktop2" --no-firefox
  local place
  for place in "${KORVEL_FIREFOX_PLACES[@]}"; do
    standin_firefox_place "$place"
  done
  # A profile made with -CreateProfile in a folder of its own, and one whose
  # handlers.json a dotfile manager keeps as a link.
  local elsewhere="${BATS_TEST_TMPDIR}/Elsewhere/work.profile" kept="${BATS_TEST_TMPDIR}/dotfiles/handlers.json"
  mkdir -p -- "$elsewhere" "${kept%/*}"
  printf '%s\n' "" "[Profile9]" "Name=work" "IsRelative=0" "Path=${elsewhere}" \
    >>"$(standin_firefox_dir flatpak)/profiles.ini"
  cp -- "${KORVEL_SOURCE_DIR}/tests/standin-desktop/fixtures/firefox/handlers.json" "$elsewhere/"
  local linked
  linked="$(standin_firefox_dir snap)/p9q8r7s6.default/handlers.json"
  mv -- "$linked" "$kept"
  chmod 0600 "$kept"
  ln -s -- "$kept" "$linked"
  make_installation

  run_uninstall
  assert_success

  local -a dirs
  mapfile -t dirs < <(standin_firefox_profile_dirs)
  assert_equal "${#dirs[@]}" 16
  printf '%s\n' "${dirs[@]}" | grep -qxF -- "$elsewhere"
  assert_firefox_scheme_removed
  assert [ -L "$linked" ]
  assert jq -e '.schemes | has("brenmoor") | not' "$kept"
  assert_equal "$(stat -c %a "$kept")" 600
}

@test "a manifest directory reached through a symbolic link keeps its link" {
  make_installation
  make_browser_files
  # Elsewhere in the home: outside it, /tmp would be on the way, which every
  # user can write to.
  local real="${HOME}/dotfiles/native-messaging-hosts"
  mkdir -p -- "$real"
  printf '{}\n' >"${real}/${NMH_FILE}"
  rm -rf -- "${HOME}/.mozilla/native-messaging-hosts"
  ln -s -- "$real" "${HOME}/.mozilla/native-messaging-hosts"

  run_uninstall
  assert_success

  assert [ -L "${HOME}/.mozilla/native-messaging-hosts" ]
  assert [ ! -e "${real}/${NMH_FILE}" ]
}

@test "xdg-mime's default for the scheme is gone afterwards and the other lines stay" {
  make_installation
  register_entry other /bin/true
  xdg-mime default other.desktop x-scheme-handler/mailto
  make_menu_entry
  local list="${XDG_CONFIG_HOME:-$HOME/.config}/mimeapps.list"
  run xdg-mime query default x-scheme-handler/brenmoor
  assert_output "Korvel.desktop"

  run_uninstall
  assert_success

  # With the entry back (as a new installation would have it), xdg-mime still
  # finds no default: the association itself is gone.
  register_entry Korvel /bin/true
  run xdg-mime query default x-scheme-handler/brenmoor
  assert_output ""
  run xdg-mime query default x-scheme-handler/mailto
  assert_output "other.desktop"
  assert_equal "$(grep -c . "$list")" 2
}

@test "MIME lists lose Korvel.desktop from the scheme's lines, keeping other handlers; defaults.list Korvel's entry in every line" {
  make_installation
  make_settings
  local apps="${HOME}/.local/share/applications"
  local config="${XDG_CONFIG_HOME:-$HOME/.config}"
  mkdir -p -- "$apps" "$config"
  # Each line as a list holds it, and what the uninstall leaves of it ("-":
  # the line goes). Only the brenmoor scheme's own lines change, and in them
  # only the item Korvel.desktop.
  local -a rows=(
    "[Default Applications]|[Default Applications]"
    "x-scheme-handler/brenmoor=Korvel.desktop|-"
    "x-scheme-handler/mailto=Korvel.desktop|x-scheme-handler/mailto=Korvel.desktop"
    "x-scheme-handler/brenmoor=Other.desktop;Korvel.desktop;|x-scheme-handler/brenmoor=Other.desktop;"
    "x-scheme-handler/brenmoorx=Korvel.desktop|x-scheme-handler/brenmoorx=Korvel.desktop"
    "x-scheme-handler/brenmoor=Korvel.desktop;Other.desktop;|x-scheme-handler/brenmoor=Other.desktop;"
    "x-scheme-handler/brenmoor=KorvelXdesktop;|x-scheme-handler/brenmoor=KorvelXdesktop;"
    "x-scheme-handler/brenmoor=Korvel.desktop;Korvel.desktop;|-"
    "x-scheme-handler/brenmoor=Other.desktop;Korvel.desktop|x-scheme-handler/brenmoor=Other.desktop"
  )
  local list row
  local -a before=() after=()
  for row in "${rows[@]}"; do
    before+=("${row%%|*}")
    [[ ${row#*|} == - ]] || after+=("${row#*|}")
  done
  for list in "${apps}/defaults.list" "${apps}/mimeapps.list" "${apps}/mimeinfo.cache" \
    "${config}/mimeapps.list"; do
    printf '%s\n' "${before[@]}" >"$list"
  done

  run_uninstall
  assert_success
  assert_equal "$stderr" ""

  for list in "${apps}/mimeapps.list" "${config}/mimeapps.list"; do
    assert_equal "$(cat "$list")" "$(printf '%s\n' "${after[@]}")"
  done
  # The entry is gone: no default names it any more, and an item of another
  # stays. Without install's record, no list goes.
  assert_equal "$(cat "${apps}/defaults.list")" \
    "$(printf '%s\n' "[Default Applications]" "x-scheme-handler/brenmoor=Other.desktop;" \
      "x-scheme-handler/brenmoor=Other.desktop;" "x-scheme-handler/brenmoor=KorvelXdesktop;" \
      "x-scheme-handler/brenmoor=Other.desktop")"
  # Rebuilt from the entries there are (none).
  assert_equal "$(cat "${apps}/mimeinfo.cache")" "[MIME Cache]"
}

# Each case: XDG directories of the home (default or other), and whether the
# user added something of their own to what the registration made.
@test "what registering the entry made goes, unless the user put something of their own in it" {
  local layout own apps config
  for layout in "xdg no" "default yes"; do
    read -r layout own <<<"$layout"
    standin_stop
    standin_start --root "$BATS_TEST_TMPDIR/desktop-$layout"
    if [[ $layout == xdg ]]; then
      export XDG_DATA_HOME="$HOME/data" XDG_CONFIG_HOME="$HOME/conf"
      mkdir -p -- "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
    fi
    apps="$XDG_DATA_HOME/applications" config=$XDG_CONFIG_HOME
    if [[ $own == yes ]]; then
      # An entry of the user's that declares types, and no cache: the one the
      # install makes lists it, and goes all the same.
      mkdir -p -- "$apps"
      printf '%s\n' "[Desktop Entry]" "Type=Application" "Name=Notes" "Exec=notes" \
        "MimeType=text/x-notes;" >"$apps/notes.desktop"
    fi
    make_installation
    register_as_install
    assert [ -f "$apps/defaults.list" ]
    assert [ -f "$config/menus/applications-merged/xdg-desktop-menu-dummy.menu" ]
    if [[ $own == yes ]]; then
      printf 'text/plain=gedit.desktop\n' >>"$apps/defaults.list"
      : >"$config/menus/applications-merged/mine.menu"
      : >"$HOME/.gnome/apps/mine.desktop"
    fi

    run_uninstall
    assert_success
    assert [ ! -e "$HOME/Korvel" ]
    run xdg-mime query default x-scheme-handler/brenmoor
    assert_output ""
    assert [ ! -e "$apps/mimeinfo.cache" ]
    assert [ ! -e "$config/mimeapps.list" ]
    assert [ ! -e "$config/menus/applications-merged/xdg-desktop-menu-dummy.menu" ]
    if [[ $own == yes ]]; then
      assert_equal "$(cat "$apps/defaults.list")" $'[Default Applications]\ntext/plain=gedit.desktop'
      assert [ -f "$config/menus/applications-merged/mine.menu" ]
      assert [ -f "$HOME/.gnome/apps/mine.desktop" ]
      assert [ -f "$apps/notes.desktop" ]
    else
      # The applications directory stays, empty, as desktops watch it.
      run ls -A -- "$apps"
      assert_success
      assert_output ""
      assert [ ! -e "$config/menus" ]
      assert [ ! -e "$HOME/.gnome" ]
    fi
  done
}

@test "a MIME list without the scheme's line is unchanged, and a symlinked list stays a link" {
  make_installation
  local apps="${HOME}/.local/share/applications"
  mkdir -p -- "$apps" "${HOME}/dotfiles"
  printf '[Default Applications]\ntext/plain=gedit.desktop' >"${apps}/defaults.list"
  cp -- "${apps}/defaults.list" "${BATS_TEST_TMPDIR}/defaults.before"
  local target="${HOME}/dotfiles/mimeapps.list"
  printf '%s\n' "[Default Applications]" "x-scheme-handler/brenmoor=Korvel.desktop" \
    "text/html=firefox.desktop" >"$target"
  ln -s -- "$target" "${apps}/mimeapps.list"

  run_uninstall
  assert_success

  assert cmp -- "${BATS_TEST_TMPDIR}/defaults.before" "${apps}/defaults.list"
  assert [ -L "${apps}/mimeapps.list" ]
  assert_equal "$(readlink -- "${apps}/mimeapps.list")" "$target"
  assert_equal "$(cat -- "$target")" $'[Default Applications]\ntext/html=firefox.desktop'
}

@test "half-written lists that a killed uninstall left go at the next one; a live writer's and look-alikes stay" {
  make_everything
  local apps="${HOME}/.local/share/applications" handlers gone live name
  handlers=$(standin_firefox_profile_dirs | head -n 1)/handlers.json
  sleep 0 &
  gone=$!
  wait "$gone"
  sleep 60 &
  live=$!
  mkdir -p -- "$apps" "${HOME}/.config"
  local -a stale=("$apps/defaults.list.korvel-$gone-17" "${HOME}/.config/mimeapps.list.korvel-$gone-3"
    "$handlers.korvel-$gone-99")
  local -a kept=("$apps/defaults.list.korvel-$live-17" "$apps/defaults.list.$gone.17"
    "$apps/defaults.list.korvel-$gone-x" "$apps/mimeinfo.cache.korvel-$gone-5")
  for name in "${stale[@]}" "${kept[@]}"; do
    printf '[Default Applications]\nx-scheme' >"$name"
  done
  # A link of that name, and where it leads, stay too.
  printf 'mine\n' >"$BATS_TEST_TMPDIR/target"
  ln -s -- "$BATS_TEST_TMPDIR/target" "$apps/mimeapps.list.korvel-$gone-8"
  kept+=("$apps/mimeapps.list.korvel-$gone-8" "$BATS_TEST_TMPDIR/target")

  run_uninstall
  kill "$live"
  assert_success
  for name in "${stale[@]}"; do
    assert [ ! -e "$name" ]
  done
  for name in "${kept[@]}"; do
    assert [ -e "$name" ]
  done
}

@test "the reload's menu files that a killed install left go, and the menus directories it made with them; a live one's and look-alikes stay" {
  local merged gone live name with
  sleep 0 &
  gone=$!
  wait "$gone"
  for with in stale stale-and-kept; do
    standin_stop
    standin_start --root "$BATS_TEST_TMPDIR/desktop-$with"
    merged=$XDG_CONFIG_HOME/menus/applications-merged
    make_installation
    register_as_install
    sleep 60 &
    live=$!
    local -a kept=()
    : >"$merged/korvel-menu-reload.$gone.4242.menu"
    if [[ $with == stale-and-kept ]]; then
      kept=("$merged/korvel-menu-reload.$live.4242.menu" "$merged/korvel-menu-reload.$gone.x.menu"
        "$merged/korvel-menu-reload.$gone.7.menu")
      : >"${kept[0]}"
      : >"${kept[1]}"
      printf '<Menu/>\n' >"${kept[2]}"
    fi

    run_uninstall
    assert_success
    assert [ ! -e "$merged/korvel-menu-reload.$gone.4242.menu" ]
    if [[ $with == stale ]]; then
      assert [ ! -e "$XDG_CONFIG_HOME/menus" ]
    fi
    kill "$live"
    for name in "${kept[@]}"; do
      assert [ -e "$name" ]
    done
  done
}

@test "without install.log everything else is removed and the status is 1" {
  make_everything
  pin_korvel
  rm -- "${HOME}/Korvel/install.log"

  run_uninstall
  assert_failure 1

  assert [ -f "${HOME}/Korvel/uninstall" ]
  assert [ ! -e "${HOME}/.korvel" ]
  assert_traces_removed
  refute is_pinned
}

@test "an install.log that Korvel did not write, a place others can write to, or another's HOME stops the uninstall before it changes anything" {
  make_everything
  local row snapshot uninstaller log=${HOME}/Korvel/install.log apps=${HOME}/.local/share/applications
  # shellcheck disable=SC2088 # the lines name the home as the user sees it
  for row in "foreign log|Korvel could not be uninstalled: ${log} is not Korvel's install log: nothing was removed" \
    "open place|Korvel could not be uninstalled: ~/.local/share/applications is writable by every user" \
    "root's home|Korvel's uninstall removes one user's installation: run it as that user, without sudo"; do
    case ${row%%|*} in
      "foreign log")
        cp -- "$log" "${BATS_TEST_TMPDIR}/log"
        printf '%s\n' "${HOME}/Korvel/Projects/thesis-mine.txt" >"$log"
        ;;
      "open place") chmod 0777 -- "$apps" ;;
    esac
    snapshot=$(find "$HOME" -printf '%p %m\n' | sort)
    if [[ ${row%%|*} == "root's home" ]]; then
      uninstaller=${HOME}/Korvel/uninstall
      HOME=/usr run --separate-stderr "$uninstaller"
    else
      run_uninstall
    fi
    assert_equal "${row%%|*}: $status" "${row%%|*}: 1"
    assert_equal "$stderr" "${row#*|}"
    assert_equal "$(find "$HOME" -printf '%p %m\n' | sort)" "$snapshot"
    case ${row%%|*} in
      "foreign log") cp -- "${BATS_TEST_TMPDIR}/log" "$log" ;;
      "open place") chmod 0755 -- "$apps" ;;
    esac
  done
  run_uninstall
  assert_success
  assert_traces_removed
}

@test "a lock file that cannot be made stops the uninstall before it changes anything, named as install names it" {
  make_everything
  rm -f -- "${HOME}/.korvel/install.lock"
  chmod 0555 -- "${HOME}/.korvel"
  run_uninstall
  chmod 0755 -- "${HOME}/.korvel"
  assert_failure 1
  assert_equal "$stderr" "Korvel could not be uninstalled: could not create ~/.korvel/install.lock"
  assert [ -f "${HOME}/Korvel/install.log" ]
}

@test "without the installed library the other steps still run, and the lock it could not take stays" {
  make_everything
  rm -- "${HOME}/Korvel/extra-funcs"
  # Left by the install. Without the library no lock is taken, and a lock
  # file removed under whoever holds it would let a second install run.
  : >"${HOME}/.korvel/install.lock"

  run -127 --separate-stderr timeout 60 "${HOME}/Korvel/uninstall"
  assert_equal "$output" ""

  assert_equal "$(ls -A "${HOME}/.korvel")" install.lock
  assert_traces_removed
}

@test "a home whose path holds blanks and pattern characters is handled whole" {
  standin_stop
  standin_start --root "${BATS_TEST_TMPDIR}/desktop2" --home "${BATS_TEST_TMPDIR}/home dir [a] * \$x"
  make_everything
  make_settings notes.txt
  local app
  app=$(start_named Korvel)

  run_uninstall
  assert_success

  assert is_gone "$app"
  assert [ ! -e "${HOME}/Korvel" ]
  assert_equal "$(ls -A "${HOME}/.korvel")" notes.txt
  assert_traces_removed
  assert_firefox_scheme_removed
}

# Each case changes, after the registration, what it made or what the record
# says, and names what must be there after the uninstall (file|content, or
# file|link:TARGET, "-" for no line at all).
@test "what others or the user changed since the registration stays: items, lines, links, files and the record's claims" {
  local apps config name
  local -a cases=(
    "other-app-after"
    "user-item-on-callto"
    "user-menus-link"
    "user-comment-in-stub"
    "record-appended"
    "system-default"
    "system-default-other-after"
  )
  for name in "${cases[@]}"; do
    standin_stop
    standin_start --root "$BATS_TEST_TMPDIR/desktop-$name"
    apps="$XDG_DATA_HOME/applications" config=$XDG_CONFIG_HOME
    if [[ $name == record-appended ]]; then
      # Lines of the user's own that the install finds and extends.
      mkdir -p -- "$apps"
      printf '%s\n' "[Default Applications]" "x-scheme-handler/tel=phone.desktop" \
        "text/plain=mousepad.desktop" >"$apps/defaults.list"
    fi
    if [[ $name == system-default* ]]; then
      # A default of the system's, which xdg-desktop-menu copies in front of
      # the entry into the line it writes.
      mkdir -p -- "$BATS_TEST_TMPDIR/system-$name/applications"
      printf '%s\n' "[Default Applications]" "x-scheme-handler/tel=sysphone.desktop" \
        >"$BATS_TEST_TMPDIR/system-$name/applications/defaults.list"
      export XDG_DATA_DIRS="$BATS_TEST_TMPDIR/system-$name:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}"
    fi
    make_installation
    register_as_install
    case $name in
      system-default-other-after)
        sed -i 's|^x-scheme-handler/tel=sysphone.desktop;Korvel.desktop$|&;otherphone.desktop|' \
          "$apps/defaults.list"
        ;;
      other-app-after)
        # Another application registered after Korvel, in both lines the
        # install wrote.
        sed -i -e 's|^x-scheme-handler/tel=Korvel.desktop$|&;otherphone.desktop|' \
          -e 's|^x-scheme-handler/callto=Korvel.desktop$|&;otherphone.desktop|' "$apps/defaults.list"
        ;;
      user-item-on-callto)
        sed -i 's|^x-scheme-handler/callto=Korvel.desktop$|&;mycallto.desktop|' "$apps/defaults.list"
        ;;
      user-menus-link)
        mkdir -p -- "$HOME/my-menus"
        rm -rf -- "$config/menus/gnome-applications-merged"
        ln -s -- "$HOME/my-menus" "$config/menus/gnome-applications-merged"
        ;;
      user-comment-in-stub)
        printf '<!-- mine -->\n' >"$config/menus/applications-merged/xdg-desktop-menu-dummy.menu"
        ;;
      record-appended)
        printf '%s\n' "absent applications/defaults.list x-scheme-handler/tel" \
          "absent applications/defaults.list text/plain" >>"$HOME/Korvel/desktop-files.before"
        ;;
    esac

    run_uninstall
    assert_success
    assert [ ! -e "$HOME/Korvel" ]
    run xdg-mime query default x-scheme-handler/brenmoor
    assert_output ""
    case $name in
      other-app-after)
        # In the order the registration wrote them (xdg-desktop-menu's own).
        assert_equal "$(grep -v '^\[' "$apps/defaults.list" | sort)" \
          $'x-scheme-handler/callto=otherphone.desktop\nx-scheme-handler/tel=otherphone.desktop'
        ;;
      user-item-on-callto)
        assert_equal "$(grep -v '^\[' "$apps/defaults.list")" "x-scheme-handler/callto=mycallto.desktop"
        ;;
      user-menus-link)
        assert [ -L "$config/menus/gnome-applications-merged" ]
        assert_equal "$(readlink -- "$config/menus/gnome-applications-merged")" "$HOME/my-menus"
        ;;
      user-comment-in-stub)
        assert_equal "$(cat -- "$config/menus/applications-merged/xdg-desktop-menu-dummy.menu")" "<!-- mine -->"
        ;;
      system-default)
        # The registration's own line goes whole, and the list it made.
        assert [ ! -e "$apps/defaults.list" ]
        ;;
      system-default-other-after)
        assert_equal "$(grep -v '^\[' "$apps/defaults.list")" "x-scheme-handler/tel=sysphone.desktop;otherphone.desktop"
        ;;
      record-appended)
        # A record not whole as the install wrote it counts as none: every
        # line of the user's stays (xdg-desktop-menu moved the extended one
        # to the end).
        assert_equal "$(sort -- "$apps/defaults.list")" \
          $'[Default Applications]\ntext/plain=mousepad.desktop\nx-scheme-handler/tel=phone.desktop'
        ;;
    esac
  done
}

@test "a Firefox profile or a MIME list that keeps the handler is named in one line, status 1, the rest removed" {
  local kind kept line
  for kind in firefox mime-list; do
    make_everything
    if [[ $kind == firefox ]]; then
      kept=$(standin_firefox_profile_dirs | head -n 1)/handlers.json
      line="Korvel's uninstall left the brenmoor: handler in $kept: its directory is not writable"
      chmod 0444 -- "$kept"
    else
      # A list kept by a dotfile manager, a link into a directory it
      # cannot write.
      kept=$HOME/dotfiles/mimeapps.list
      mkdir -p -- "${kept%/*}"
      mv -- "$XDG_CONFIG_HOME/mimeapps.list" "$kept"
      ln -s -- "$kept" "$XDG_CONFIG_HOME/mimeapps.list"
      line="Korvel's uninstall left the brenmoor: handler in $XDG_CONFIG_HOME/mimeapps.list: it could not be rewritten"
    fi
    cp -- "$kept" "$BATS_TEST_TMPDIR/kept.before"
    chmod 0555 -- "${kept%/*}"

    run_uninstall
    chmod 0755 -- "${kept%/*}"
    assert_failure 1
    assert_equal "$stderr" "$line"
    assert cmp -- "$BATS_TEST_TMPDIR/kept.before" "$kept"
    assert [ ! -e "${HOME}/Korvel" ]
    assert [ ! -e "${HOME}/.korvel" ]
    assert [ ! -e "${HOME}/.local/share/applications/Korvel.desktop" ]
    [[ $kind == mime-list ]] || assert_traces_removed
    rm -rf -- "${kept%/*}" "$BATS_TEST_TMPDIR/kept.before"
  done
}

@test "a second uninstall during the first says that it waits, then that nothing is left to remove" {
  make_everything
  local lock
  exec {lock}>>"${HOME}/.korvel/install.lock"
  flock "$lock"
  # The second, started while the first holds the lock.
  # (Without the test's locked descriptor, which would hold the lock for it.)
  timeout 60 "${HOME}/Korvel/uninstall" >"$BATS_TEST_TMPDIR/second.out" 2>"$BATS_TEST_TMPDIR/second.err" 3>&- {lock}>&- &
  local second=$!
  wait_for 100 grep -q waiting "$BATS_TEST_TMPDIR/second.err" || fail "the second uninstall never said it waits"
  # The first, which holds the lock, removes everything.
  KORVEL_INSTALL_LOCK_FD=$lock run_uninstall
  assert_success
  exec {lock}>&-
  local status=0
  wait "$second" || status=$?
  assert_equal "$status" 1
  assert_equal "$(cat -- "$BATS_TEST_TMPDIR/second.err")" "$(printf '%s\n' \
    "Korvel's uninstall is waiting for another install or uninstall of Korvel to finish" \
    "Korvel could not be uninstalled: ${HOME}/Korvel/install.log is missing")"
  assert [ ! -e "${HOME}/Korvel" ]
}

@test "an interrupted uninstall says so in one line and ends by the signal's status" {
  local row signal want
  for row in "INT 130" "TERM 143" "HUP 129"; do
    read -r signal want <<<"$row"
    make_everything
    # Held in the unpin's pause: the Unity launcher is there.
    pin_korvel
    set -m
    "${HOME}/Korvel/uninstall" >/dev/null 2>"$BATS_TEST_TMPDIR/err" 3>&- &
    local pid=$!
    set +m
    sleep 0.3
    # A Ctrl-C reaches the whole group, as a terminal sends it; the others
    # go to the script alone.
    if [[ $signal == INT ]]; then
      kill -s INT -- "-$pid"
    else
      kill -s "$signal" -- "$pid"
    fi
    local status=0
    wait "$pid" || status=$?
    assert_equal "$status" "$want"
    assert_equal "$(cat -- "$BATS_TEST_TMPDIR/err")" "Korvel could not be uninstalled: the uninstall was interrupted"
    rm -rf -- "${HOME}/Korvel" "${HOME}/.korvel"
  done
}
