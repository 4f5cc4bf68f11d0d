'''Stand-in for the Unity launcher's D-Bus service (a python-dbusmock template).

Like the real launcher, UpdateLauncherIconFavoriteState(uri, state) adds the
URI to the end of the "favorites" key of com.canonical.Unity.Launcher or drops
every occurrence of it, stored before the call is answered, and, like the
real launcher, it answers without starting any process. Each call reads and
writes the key through a GSettings backend made for that call alone, on the
test desktop's key file, the one every other process of the desktop uses: it
reads the file as it is then, with no cached copy of its own, and writes it
at once.

Run: python3 -m dbusmock --template tests/standin-desktop/unity_launcher_template.py
'''

import os

from gi.repository import Gio

BUS_NAME = 'com.canonical.Unity.Launcher'
MAIN_OBJ = '/com/canonical/Unity/Launcher'
MAIN_IFACE = 'com.canonical.Unity.Launcher'
SYSTEM_BUS = False

SCHEMA = 'com.canonical.Unity.Launcher'
KEY = 'favorites'


def keyfile():
    '''The key file of GLib's keyfile backend, where the desktop keeps its settings,
    as bytes: a home's path need not be valid UTF-8.'''
    config = os.environb.get(b'XDG_CONFIG_HOME') or os.path.join(os.environb[b'HOME'], b'.config')
    return os.path.join(config, b'glib-2.0', b'settings', b'keyfile')


def fresh_settings():
    '''The launcher's settings, read from the key file as it is now.'''
    path = keyfile()
    try:
        name = path.decode('utf-8')
    except UnicodeDecodeError:
        # GLib's binding takes the name only as UTF-8 text; a name relative
        # to the file's own directory is, and GLib makes it whole again.
        os.makedirs(os.path.dirname(path), exist_ok=True)
        os.chdir(os.path.dirname(path))
        name = os.path.basename(path).decode('utf-8')
    backend = Gio.keyfile_settings_backend_new(name, '/', None)
    return Gio.Settings.new_full(Gio.SettingsSchemaSource.get_default().lookup(SCHEMA, True),
                                 backend, None)


def update_favorite(uri, state):
    '''Adds uri to the favourites (state true) or removes it (state false).'''
    settings = fresh_settings()
    favorites = list(settings.get_strv(KEY))
    if state:
        if uri not in favorites:
            favorites.append(uri)
    else:
        favorites = [item for item in favorites if item != uri]
    # The keyfile backend writes the file before set_strv returns.
    if not settings.set_strv(KEY, favorites):
        raise RuntimeError(f'{SCHEMA} {KEY} could not be written')


def load(mock, _parameters):
    # Method code runs with the mock object as self; a plain attribute keeps
    # update_favorite reachable from there without binding it.
    mock.update_favorite = update_favorite
    mock.AddMethods(MAIN_IFACE, [
        ('UpdateLauncherIconFavoriteState', 'sb', '',
         'self.update_favorite(str(args[0]), bool(args[1]))'),
    ])
