// Cinnamon's grouped window lists, as its Eval call sees them.
// dock-cinnamon.bash sends this file with one call of the operations below
// after it, each value a JSON literal; the call's value, a korvelAnswer, is
// what Eval answers.

// The running grouped window lists, in the order Cinnamon keeps its applets.
function korvelLists() {
  return imports.ui.appletManager.getRunningInstancesForUuid("grouped-window-list@cinnamon.org")
    .filter(function (list) { return list && list.settings && list.pinnedFavorites; });
}

// A window list's pinned apps, as an array.
function korvelPinnedOf(list) {
  var pinned = list.settings.getValue("pinned-apps");
  return Array.isArray(pinned) ? pinned.map(String) : [];
}

// Stores the pinned apps through the applet's own settings (its file) and
// shows them. The icon theme looks for new icons first (it does so by
// itself only now and then), so that a button made for an icon installed a
// moment ago shows it.
function korvelStore(list, ids) {
  list.settings.setValue("pinned-apps", ids);
  imports.gi.Gtk.IconTheme.get_default().rescan_if_needed();
  list.pinnedFavorites.onFavoritesChange();
}

// The window list shows a pin only for an app that Cinnamon's menu knows,
// and looks again only when its pins change: an entry written a moment ago
// may not be known yet, so the list is shown again once Cinnamon has read
// it.
function korvelShowWhenKnown(list, id) {
  var apps = imports.gi.Cinnamon.AppSystem.get_default(), handler;
  if (apps.lookup_app(id)) { return; }
  handler = apps.connect("installed-changed", function () {
    if (!apps.lookup_app(id)) { return; }
    apps.disconnect(handler);
    if (korvelPinnedOf(list).indexOf(id) >= 0) {
      imports.gi.Gtk.IconTheme.get_default().rescan_if_needed();
      list.pinnedFavorites.onFavoritesChange();
    }
  });
}

// Whether a window list holds the app among its pinned apps.
function korvelPinned(id) {
  return korvelLists().some(function (list) { return korvelPinnedOf(list).indexOf(id) >= 0; });
}

// The first window list's pinned apps; null without a window list.
function korvelFavorites() {
  var found = korvelLists();
  return found.length > 0 ? korvelPinnedOf(found[0]) : null;
}

// Gives the first window list the pinned apps, the app among them shown
// once Cinnamon knows it; false without a window list.
function korvelPin(ids, id) {
  var found = korvelLists();
  if (found.length == 0) { return false; }
  korvelStore(found[0], ids);
  korvelShowWhenKnown(found[0], id);
  return true;
}

// Drops the app from every window list's pinned apps, the others in their
// order.
function korvelUnpin(id) {
  korvelLists().forEach(function (list) {
    var pinned = korvelPinnedOf(list);
    var kept = pinned.filter(function (other) { return other != id; });
    if (kept.length != pinned.length) { korvelStore(list, kept); }
  });
  return true;
}
