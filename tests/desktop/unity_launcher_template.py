'''Stand-in for the Unity launcher's D-Bus service (a python-dbusmock template).

Like the real launcher, UpdateLauncherIconFavoriteState(uri, state) adds the
URI to the end of the "favorites" key of com.canonical.Unity.Launcher or drops
every occurrence of it. The key is read and written through the gsettings
command, so the service always sees the same keyfile backend as every other
process of the test desktop, with no cached copy of its own.

Run: python3 -m dbusmock --template tests/desktop/unity_launcher_template.py
'''

import subprocess

from gi.repository import GLib

BUS_NAME = 'com.canonical.Unity.Launcher'
MAIN_OBJ = '/com/canonical/Unity/Launcher'
MAIN_IFACE = 'com.canonical.Unity.Launcher'
SYSTEM_BUS = False

SCHEMA = 'com.canonical.Unity.Launcher'
KEY = 'favorites'


def read_favorites():
    '''The favourites as a list of strings.'''
    text = subprocess.run(['gsettings', 'get', SCHEMA, KEY], check=True,
                          capture_output=True, text=True).stdout.strip()
    return list(GLib.Variant.parse(GLib.VariantType('as'), text, None, None).unpack())


def update_favorite(uri, state):
    '''Adds uri to the favourites (state true) or removes it (state false).'''
    favorites = read_favorites()
    if state:
        if uri not in favorites:
            favorites.append(uri)
    else:
        favorites = [item for item in favorites if item != uri]
    subprocess.run(['gsettings', 'set', SCHEMA, KEY,
                    GLib.Variant('as', favorites).print_(False)], check=True)


def load(mock, _parameters):
    # Method code runs with the mock object as self; a plain attribute keeps
    # update_favorite reachable from there without binding it.
    mock.update_favorite = update_favorite
    mock.AddMethods(MAIN_IFACE, [
        ('UpdateLauncherIconFavoriteState', 'sb', '',
         'self.update_favorite(str(args[0]), bool(args[1]))'),
    ])
