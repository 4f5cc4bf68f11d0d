# shellcheck shell=bash
#
# The browsers' files of the application: the native-messaging host's
# manifests and Firefox's plug-in, which the uninstall removes. The library
# reads this module, and the uninstall too (the package ships it joined into
# both; package/stage), so that they go also without its library.
#
# Offers: BrowserFilesRemove.
# Globals: none.
# Needs: places (PlacesBrowserHostDirs); rm.

# BrowserFilesRemove: removes the native-messaging host's manifest from every
# place a browser looks for one (PlacesBrowserHostDirs), named as the
# browsers expect a host to be (its reverse-domain name plus ".json"), and
# Firefox's plug-in; each directory too, where that leaves it empty. A host
# that a browser started is left running: nothing here names its program
# except what a manifest says, and ending processes by that would end
# whatever the manifest points at. The browser ends its host when it closes
# the pipe, and removing the manifest under a running host harms nothing.
BrowserFilesRemove() {
  local NMH_MANIFEST_FILE="com.korvel.native_messaging_host.json" MOZILLA_PLUGINS_DIR=".mozilla/plugins"
  local MOZILLA_PLUGIN_FILE="korvel-detector.so" dir
  local -a host_dirs=()
  PlacesBrowserHostDirs host_dirs
  for dir in "${host_dirs[@]}"; do
    browserFilesRemoveOne "$dir" "${NMH_MANIFEST_FILE}"
  done
  browserFilesRemoveOne "${HOME}/${MOZILLA_PLUGINS_DIR}" "${MOZILLA_PLUGIN_FILE}"
}

# browserFilesRemoveOne <directory> <file name>: removes the file, then the
# directory if that is left empty. A directory reached through a symbolic
# link keeps the link: `rm -d` would remove a link whatever the directory
# behind it still holds.
browserFilesRemoveOne() {
  local dir=$1
  # Most homes have none of these: no rm is started for what is not there.
  if [[ -e "${dir}/$2" || -L "${dir}/$2" ]]; then
    rm -f -- "${dir}/$2"
  fi
  if [[ -d "$dir" && ! -L "$dir" ]]; then
    rm -d -- "$dir" >/dev/null 2>&1
  fi
  return 0
}
