# shellcheck shell=bash
#
# The browsers' files of the application: the native-messaging host's
# manifests and Firefox's plug-in, which the uninstall removes. The library
# reads this module, and the uninstall too (the package ships it joined into
# both; package/stage), so that they go also without its library.
#
# Offers: UninstallRemoveBrowserFile.
# Globals: none.
# Needs: rm.

# UninstallRemoveBrowserFile <directory> <file name>: removes the file, then
# the directory if that is left empty. A directory reached through a symbolic
# link keeps the link: `rm -d` would remove a link whatever the directory
# behind it still holds.
UninstallRemoveBrowserFile() {
  local dir=$1
  # Most homes have none of these: no rm is started for what is not there.
  if [[ -e "${dir}/$2" || -L "${dir}/$2" ]]; then
    rm -f -- "${dir}/$2"
  fi
  if [[ -d "$dir" && ! -L "$dir" ]]; then
    rm -d -- "$dir" >/dev/null 2>&1
  fi
}
