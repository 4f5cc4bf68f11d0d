# shellcheck shell=bash
#
# The settings directory: install makes it, the application and install
# keep their files there, and the uninstall clears it. The library reads
# this module, and the uninstall too (the package ships it joined into both;
# package/stage), so that it is cleared also without its library. The
# directory itself goes with the installation lock's file, last
# (LockRelease).
#
# Offers: SettingsInstall, SettingsRemove.
# Globals: the package identity.
# Needs: mkdir, rm.

# SettingsInstall <variable>: makes the settings directory; 1, with the
# variable set to the reason, when it cannot be made.
SettingsInstall() {
  mkdir -p -- "${HOME}/${SETTINGS_DIR}" && return 0
  printf -v "$1" '%s' "could not create ~/${SETTINGS_DIR}"
  return 1
}

# SettingsRemove: removes the files the application and install keep in the
# settings directory.
SettingsRemove() {
  local settings="${HOME}/${SETTINGS_DIR}"
  rm -f -- "${settings}"/*.log "${settings}/${APP_NAME_SHORT}.json" \
    "${settings}/disable_update" "${settings}/launcher" >/dev/null 2>&1
}
