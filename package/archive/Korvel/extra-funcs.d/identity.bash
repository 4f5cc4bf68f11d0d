# shellcheck shell=bash disable=SC2034 # read by the scripts that join it
#
# The package identity: the names under which Korvel is installed, its
# processes found, its entry and scheme registered. install and uninstall
# both define them, with the same values, from this one module (the package
# ships it joined into each; package/stage), so that an installed uninstaller
# has them also without its library. The library's modules that name
# Korvel's own places read them from the script that calls them: the
# application tree, the start of the application, the pin and the shells'
# scripts.
#
# Offers: APP_NAME_SHORT, APP_NAME_STRING, APP_DIR, SETTINGS_DIR,
#   DESKTOP_FILE, X_SCHEME_HANDLER, DESKTOP_RECORD.
# Needs: nothing.

APP_NAME_SHORT="Korvel"
APP_NAME_STRING="Korvel"
APP_DIR="Korvel"
SETTINGS_DIR=".korvel"
DESKTOP_FILE="Korvel.desktop"
X_SCHEME_HANDLER="brenmoor"

# install's record of what the desktop's places for the menu entry and the
# scheme held before it registered them (DesktopStateRecord), in the
# application directory; the uninstall reads it back.
DESKTOP_RECORD="desktop-files.before"
