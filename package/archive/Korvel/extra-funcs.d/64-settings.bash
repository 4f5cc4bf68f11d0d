# shellcheck shell=bash
#
# The settings directory: what the application and install keep there, which
# the uninstall clears. The library reads this module, and the uninstall too
# (the package ships it joined into both; package/stage), so that it is
# cleared also without its library.
#
# Offers: UninstallClearSettings.
# Globals: the package identity.
# Needs: rm.

# UninstallClearSettings: removes the files the application and install keep
# in the settings directory, and the directory once nothing else is in it.
UninstallClearSettings() {
  local settings="${HOME}/${SETTINGS_DIR}"
  rm -f -- "${settings}"/*.log "${settings}/${APP_NAME_SHORT}.json" \
    "${settings}/disable_update" "${settings}/launcher" >/dev/null 2>&1
}
