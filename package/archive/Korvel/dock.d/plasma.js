// KDE Plasma's task managers, as plasmashell's scripting (evaluateScript)
// sees them. dock-plasma.bash sends this file with one call of the
// operations below after it, each value a JSON literal, and reads the
// korvelAnswer that the call prints.

// The task managers of the panels, in the panels' order, each reading its
// General group, that store their launchers: one that shows the widget's
// built-in default stores none, and its default cannot be read here, so it
// is not changed (a list written there would drop the default's launchers).
function korvelTasks() {
  var found = [];
  panels().forEach(function (panel) {
    panel.widgets().forEach(function (widget) {
      if (widget.type != "org.kde.plasma.taskmanager" && widget.type != "org.kde.plasma.icontasks") { return; }
      widget.currentConfigGroup = ["General"];
      if (widget.configKeys.indexOf("launchers") >= 0) { found.push(widget); }
    });
  });
  return found;
}

// A task manager's launchers, as an array. readConfig may give them as one
// text: the items between commas, a backslash before a comma or a backslash
// within an item.
function korvelLaunchers(tasks) {
  var text = tasks.readConfig("launchers"), launchers = [], item = "", i;
  if (typeof text != "string") { return text ? Array.prototype.slice.call(text).map(String) : []; }
  if (text == "") { return []; }
  for (i = 0; i < text.length; i++) {
    if (text.charAt(i) == "\\" && i + 1 < text.length) { item += text.charAt(++i); }
    else if (text.charAt(i) == ",") { launchers.push(item); item = ""; }
    else { item += text.charAt(i); }
  }
  launchers.push(item);
  return launchers;
}

// Whether the launcher is that name, on every activity or, with
// "[activities]\n" before it, on some.
function korvelIsLauncher(launcher, name) {
  return launcher == name || (launcher.charAt(0) == "[" && launcher.slice(-name.length - 1) == "\n" + name);
}

// Whether a task manager holds the launcher.
function korvelPinned(name) {
  return korvelTasks().some(function (tasks) {
    return korvelLaunchers(tasks).some(function (launcher) { return korvelIsLauncher(launcher, name); });
  });
}

// The first task manager's launchers; null without a task manager.
function korvelFavorites() {
  var found = korvelTasks();
  return found.length > 0 ? korvelLaunchers(found[0]) : null;
}

// Gives the first task manager the launchers; false without one.
function korvelPin(launchers) {
  var found = korvelTasks();
  if (found.length == 0) { return false; }
  found[0].writeConfig("launchers", launchers);
  found[0].reloadConfig();
  return true;
}

// Drops the launcher from every task manager, the others in their order.
function korvelUnpin(name) {
  korvelTasks().forEach(function (tasks) {
    var launchers = korvelLaunchers(tasks);
    var kept = launchers.filter(function (launcher) { return !korvelIsLauncher(launcher, name); });
    if (kept.length != launchers.length) { tasks.writeConfig("launchers", kept); tasks.reloadConfig(); }
  });
  return true;
}
