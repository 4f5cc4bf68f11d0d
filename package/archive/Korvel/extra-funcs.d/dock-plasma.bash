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
  dockPlasmaRun answer "print(korvelAnswer(korvelTasks().some(function (tasks) {
  return korvelLaunchers(tasks).some(function (launcher) { return korvelIsLauncher(launcher, $name); });
})));" || return 1
  [[ $answer == true ]]
}

# dockPlasmaFavorites: prints the launchers of the first task manager of the
# panels as a JSON array (one line), the form dockPlasmaPin takes back;
# nothing without a task manager.
dockPlasmaFavorites() {
  local answer
  dockPlasmaRun answer 'var found = korvelTasks();
print(korvelAnswer(found.length > 0 ? korvelLaunchers(found[0]) : null));' || return 0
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
  dockPlasmaRun answer "var found = korvelTasks();
if (found.length > 0) { found[0].writeConfig(\"launchers\", $list); found[0].reloadConfig(); }
print(korvelAnswer(found.length > 0));" || return 1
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
  dockPlasmaRun answer "korvelTasks().forEach(function (tasks) {
  var launchers = korvelLaunchers(tasks);
  var kept = launchers.filter(function (launcher) { return !korvelIsLauncher(launcher, $name); });
  if (kept.length != launchers.length) { tasks.writeConfig(\"launchers\", kept); tasks.reloadConfig(); }
});
print(korvelAnswer(true));" || return 1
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

# dockPlasmaRun <variable> <script>: runs the script in plasmashell after the
# helpers every script here uses, and sets the variable to the JSON of the
# value the script printed as its only output, print(korvelAnswer(value));
# 1 when plasmashell did not run it or its output is no such answer.
#   korvelTasks()               the task managers of the panels, in the
#                               panels' order, each reading its General
#                               group, that store their launchers: one that
#                               shows the widget's built-in default stores
#                               none, and its default cannot be read here,
#                               so it is not changed (a list written there
#                               would drop the default's launchers)
#   korvelLaunchers(tasks)      a task manager's launchers, as an array
#   korvelIsLauncher(l, name)   0 when the launcher l is that name, on every
#                               activity or, as "[activities]\n" before it,
#                               on some
dockPlasmaRun() {
  local answer_js reply encoded
  dockScriptAnswerJsInto answer_js
  dockScriptCall reply org.kde.plasmashell /PlasmaShell org.kde.PlasmaShell.evaluateScript "$answer_js
function korvelTasks() {
  var found = [];
  panels().forEach(function (panel) {
    panel.widgets().forEach(function (widget) {
      if (widget.type != \"org.kde.plasma.taskmanager\" && widget.type != \"org.kde.plasma.icontasks\") { return; }
      widget.currentConfigGroup = [\"General\"];
      if (widget.configKeys.indexOf(\"launchers\") >= 0) { found.push(widget); }
    });
  });
  return found;
}
function korvelLaunchers(tasks) {
  var text = tasks.readConfig(\"launchers\"), launchers = [], item = \"\", i;
  if (typeof text != \"string\") { return text ? Array.prototype.slice.call(text).map(String) : []; }
  if (text == \"\") { return []; }
  for (i = 0; i < text.length; i++) {
    if (text.charAt(i) == \"\\\\\" && i + 1 < text.length) { item += text.charAt(++i); }
    else if (text.charAt(i) == \",\") { launchers.push(item); item = \"\"; }
    else { item += text.charAt(i); }
  }
  launchers.push(item);
  return launchers;
}
function korvelIsLauncher(launcher, name) {
  return launcher == name || (launcher.charAt(0) == \"[\" && launcher.slice(-name.length - 1) == \"\\n\" + name);
}
$2" || return 1
  # gdbus prints the reply ('ANSWER\n',) or ('ANSWER',).
  [[ $reply =~ ^\(\'([^\'\\]*)(\\n)?\',\)$ ]] || return 1
  encoded=${BASH_REMATCH[1]}
  dockScriptAnswerInto "$1" "$encoded"
}
