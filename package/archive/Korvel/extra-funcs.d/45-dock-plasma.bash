# shellcheck shell=bash
#
# The dock backend of KDE Plasma's task manager (the panel's "Task Manager"
# and "Icons-only Task Manager" widgets): its pins are the widget's launchers
# (General/launchers, "applications:" and the desktop file name), changed
# through plasmashell's own scripting call on the session bus, so that the
# running panel shows them at once and stores them itself. Plasma keeps them
# in its applet configuration file, which it writes from memory: an edit of
# that file beside a running plasmashell would be lost, so the file is never
# touched, and without plasmashell on the bus (DockChoose asks) nothing is
# pinned.
#
# Offers: dockPlasmaPinned, dockPlasmaFavorites, dockPlasmaPin,
#   dockPlasmaUnpin, dockPlasmaUnpinStart (see dock).
# Globals: none.
# Needs: dock-lists (dockJson*, dockListWithItem), dock-script; gdbus, jq.

# dockPlasmaPinned <desktop-file-name>: 0 when a task manager of a panel holds
# the icon among its launchers, on every activity or on some.
dockPlasmaPinned() {
  local name answer
  dockScriptLiteralOf name "$(dockPlasmaLauncherJsonOf "$1")" || return 1
  dockPlasmaRun answer "korvelPinned($name)" || return 1
  [[ $answer == true ]]
}

# dockPlasmaFavorites: prints the launchers of the first task manager of the
# panels as a JSON array (one line), the form dockPlasmaPin takes back;
# nothing without a task manager.
dockPlasmaFavorites() {
  local answer
  dockPlasmaRun answer "korvelFavorites()" || return 0
  [[ $answer == "null" ]] || printf '%s\n' "$answer"
}

# dockPlasmaPin <desktop-file-name> <earlier favourites>: adds the icon to
# the launchers of the first task manager, unless it is there: where the
# earlier launchers (dockPlasmaFavorites) had it, or else after the user's
# launchers. The panel shows it at once. With no task manager there is
# nothing to pin to, which is no refusal; 1 when plasmashell refused it.
dockPlasmaPin() {
  local now placed list answer
  now=$(dockPlasmaFavorites)
  [[ -n $now ]] || return 0
  dockJsonListWithItem placed "$now" "$(dockPlasmaLauncherOf "$1")" "$2" || return 1
  [[ -n $placed ]] || return 0
  dockScriptLiteralOf list "$placed" || return 1
  dockPlasmaRun answer "korvelPin($list)" || return 1
  [[ $answer == true ]]
}

# dockPlasmaUnpin <desktop-file-name>: drops the icon's launchers from every
# task manager of the panels, each other launcher in its order. A list that
# is then the widget's default is not kept as the user's own: Plasma's
# configuration drops a value equal to its default, so that the user's task
# manager follows Plasma's defaults again, as it did before. 1 when
# plasmashell refused it.
dockPlasmaUnpin() {
  local name answer
  dockScriptLiteralOf name "$(dockPlasmaLauncherJsonOf "$1")" || return 1
  dockPlasmaRun answer "korvelUnpin($name)" || return 1
  [[ $answer == true ]]
}

# dockPlasmaUnpinStart <desktop-file-name>: the unpin is one call, which has
# returned once plasmashell stored it: it is done here, before the caller
# goes on (and removes the jq it needs), and no job is started.
dockPlasmaUnpinStart() {
  dockPlasmaUnpin "$1" || true
}

# dockPlasmaLauncherOf <desktop-file-name>: prints the launcher of an
# installed application as the task manager writes it when one pins it.
dockPlasmaLauncherOf() {
  printf 'applications:%s\n' "$1"
}

# dockPlasmaLauncherJsonOf <desktop-file-name>: prints that launcher as JSON
# text; nothing without jq.
dockPlasmaLauncherJsonOf() {
  local item
  dockJsonItemOf item "$(dockPlasmaLauncherOf "$1")" || return 0
  printf '%s\n' "$item"
}

# dockPlasmaRun <variable> <call>: runs in plasmashell the library's script
# of the task managers (dock.d/plasma.js) and then the call of one of its
# operations, whose arguments are JSON literals (dockScriptLiteralOf), and
# sets the variable to the JSON of the value the call returned; 1 when
# plasmashell did not run it or its output is no such answer.
dockPlasmaRun() {
  local answer_js program reply encoded
  dockScriptAnswerJsInto answer_js || return 1
  dockScriptProgramInto program plasma || return 1
  dockScriptCall reply org.kde.plasmashell /PlasmaShell org.kde.PlasmaShell.evaluateScript "$answer_js
$program
print(korvelAnswer($2));" || return 1
  # gdbus prints the reply ('ANSWER\n',) or ('ANSWER',).
  [[ $reply =~ ^\(\'([^\'\\]*)(\\n)?\',\)$ ]] || return 1
  encoded=${BASH_REMATCH[1]}
  dockScriptAnswerInto "$1" "$encoded"
}
