# shellcheck shell=bash
#
# Helpers of install.bats: a private copy of the staged archive to run install
# from, the stand-in application's records, and small fixtures.

# install_archive [--all-icons]: copies the staged archive root to
# $BATS_TEST_TMPDIR/extract (install fills in its desktop entry template in
# place, so every test needs its own) and sets EXTRACT. Unless --all-icons is
# given, only one icon of each context is kept: each registration costs a
# quarter of a second or more, and only one test is about the icons.
install_archive() {
  local staged=$KORVEL_BUILD_DIR/package/archive
  local context size png kept
  [[ -x "$staged/install" ]] || {
    printf 'install-helpers: no staged archive at %s (build first)\n' "$staged" >&2
    return 1
  }
  EXTRACT=$BATS_TEST_TMPDIR/extract
  cp -R -- "$staged" "$EXTRACT" || return 1
  [[ ${1:-} == --all-icons ]] && return 0
  for context in "$EXTRACT/icons"/*/; do
    kept=0
    for size in "$context"*/; do
      for png in "$size"*.png; do
        if ((kept)); then rm -f -- "$png"; else kept=1; fi
      done
    done
  done
}

# run_install [word...]: runs the archive's install from the working directory
# with bats' run. fd 3 is closed so that the application, which install
# leaves running, does not keep bats waiting.
run_install() {
  run "$EXTRACT/install" "$@" 3>&-
}

# app_log: the stand-in application's record file.
app_log() {
  printf '%s\n' "$HOME/.korvel/Korvel.log"
}

# app_last <jq-path>: prints that member of the last record, compact JSON.
app_last() {
  tail -n 1 -- "$(app_log)" | jq -c "$1"
}

# json_args <arg>...: prints the arguments as a compact JSON array, the form
# in which the application records them.
json_args() {
  jq -cn '$ARGS.positional' --args -- "$@"
}

# json_string <text>: prints the text as a JSON string.
json_string() {
  jq -cn --arg s "$1" '$s'
}

# app_dir_json: the application directory as the application's getcwd
# reports it, as a JSON string.
app_dir_json() {
  json_string "$(cd -- "$HOME/Korvel" && pwd -P)"
}

# start_detached <program> [arg...]: starts a program in the background so
# that it is not our child (nothing of ours would collect it once killed) and
# prints its process number.
start_detached() {
  (
    "$@" </dev/null >/dev/null 2>&1 3>&- &
    printf '%s\n' "$!"
  )
}

# alive <pid>: succeeds while the process runs. A killed process counts as
# ended while it is a zombie: here process 1 collects orphans only now and
# then.
alive() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  [[ ${stat##*) } != Z* ]]
}

# wait_ended <pid>: succeeds once the process has ended, within 10 s.
wait_ended() {
  wait_for 100 ended "$1"
}

# ended <pid>: succeeds when the process is gone or a zombie.
ended() {
  ! alive "$1"
}

# set_dock_favorites <unity|dash> <yes|no>: firefox pinned, and Korvel after
# it when yes, on the Unity launcher or on GNOME Shell's dash.
set_dock_favorites() {
  local -a items=(firefox.desktop)
  [[ $2 == no ]] || items+=(Korvel.desktop)
  if [[ $1 == unity ]]; then
    standin_set_favorites "${items[@]/#/application://}"
  else
    standin_set_dash_favorites "${items[@]}"
  fi
}

# dock_favorites <unity|dash>: prints that dock's favourites.
dock_favorites() {
  if [[ $1 == unity ]]; then standin_favorites; else standin_dash_favorites; fi
}

# dock_holds <unity|dash> <name>: succeeds when that dock has NAME.desktop
# pinned, as a whole item.
dock_holds() {
  local item="'$2.desktop'"
  [[ $1 == dash ]] || item="'application://$2.desktop'"
  [[ $(dock_favorites "$1") == *"$item"* ]]
}

# has_favorite: succeeds when the Unity launcher favourites hold the icon.
has_favorite() {
  [[ $(standin_favorites) == *"'application://Korvel.desktop'"* ]]
}
