# shellcheck shell=bash
#
# The earlier installation, install's step before the copy: its
# directories (listed again in the new log when they stay) and its removal
# by its own uninstaller.
#
# Offers: readEarlierDirectories, earlierUninstallerIsWhole,
#   removeEarlierInstallation.
# Globals: earlierdirs (the library's, filled here).
# Needs: the library (ReadInstallLog, UnInstall, EndRunningApplication,
#   JobInterruptible, TreeUninstallerRun, OwnershipLogIsKorvels,
#   OwnershipUninstallerIsKorvels).

# readEarlierDirectories: fills the library's earlierdirs with the
# directories that the earlier install.log lists and that are there, read
# before the earlier installation is removed; those that the removal leaves
# (they hold files of the user's) stay listed in the new log. A ~/Korvel that
# holds nothing and no log is what an install or an uninstall cut short
# leaves, between making the directory and writing its log or between
# removing the log and the directory: it is taken as made by an install too.
readEarlierDirectories() {
  local app_dir line
  local -a lines=()
  earlierdirs=()
  FullPathInto app_dir "${HOME}/${APP_DIR}"
  [[ -n $app_dir && -d $app_dir && ! -L ${HOME}/${APP_DIR} ]] || return 0
  if [[ ! -e $app_dir/install.log ]]; then
    [[ -n $(ls -A -- "$app_dir") ]] || earlierdirs=("$app_dir")
    return 0
  fi
  ReadInstallLog lines "$app_dir" 2>/dev/null || return 0
  for line in "${lines[@]}"; do
    if [[ ($line == "$app_dir" || $line == "$app_dir"/*) && -d $line && ! -L $line ]]; then
      earlierdirs+=("$line")
    fi
  done
}

# earlierUninstallerIsWhole: succeeds when the earlier installation has an
# uninstaller that can be run: Korvel's (OwnershipUninstallerIsKorvels), and
# listed in an install.log of Korvel's. An install interrupted while copying
# leaves a log that does not list the uninstaller yet, though a part of it
# may already be there.
# A log written while the home was elsewhere (moved or restored under another
# path) lists it under that old path: an uninstaller of an older library
# would walk the old place, so then this install's library walks the log.
earlierUninstallerIsWhole() {
  local app_dir="${HOME}/${APP_DIR}" real
  OwnershipUninstallerIsKorvels "$app_dir/uninstall" && OwnershipLogIsKorvels "$app_dir" || return 1
  FullPathInto real "$app_dir"
  grep -qxF -e "${real%/}/uninstall" -- "$app_dir/install.log"
}

# removeEarlierInstallation: removes the earlier installation, keeping its
# settings, through its own uninstaller. Where there is none to run, it ends
# the running application itself; and when an interrupted install or
# uninstall left an install.log, it walks that log, after removing what an
# interrupted copy left unlisted, so that the new install starts from a home
# without the earlier one and its log lists every directory again.
removeEarlierInstallation() {
  if earlierUninstallerIsWhole; then
    JobInterruptible TreeUninstallerRun
    return 0
  fi
  EndRunningApplication "$APP_NAME_SHORT"
  [[ -f ${HOME}/${APP_DIR}/install.log ]] || return 0
  removeUnlistedCopies
  UnInstall "${HOME}/${APP_DIR}" || :
}

# removeUnlistedCopies: removes each file of the installed application
# directory that the archive's application directory also has but the earlier
# install.log does not list: a copy cut short by an interruption, whose line
# was never written. The install would replace it anyway; left in place, it
# would keep its directories from the walk and so out of the new log. Such
# directories, made but not yet listed when the install was cut short, go
# too when they hold nothing. The log is read as if written where the
# directory is now (a moved home).
removeUnlistedCopies() {
  local app_dir="${HOME}/${APP_DIR}" real line name
  local -a lines=()
  local -A listed=()
  FullPathInto real "$app_dir"
  [[ -n $real ]] || return 0
  ReadInstallLog lines "$real" || return 0
  for line in "${lines[@]}"; do
    [[ -z $line ]] || listed[$line]=1
  done
  # -depth: a directory's contents come before it.
  while IFS= read -r -d '' name; do
    [[ -z ${listed[${real%/}/$name]-} && ! -L $app_dir/$name ]] || continue
    if [[ -f $app_dir/$name ]]; then
      rm -f -- "$app_dir/$name"
    elif [[ -d $app_dir/$name && -z $(ls -A -- "$app_dir/$name") ]]; then
      rmdir -- "$app_dir/$name"
    fi
  done < <(cd -- "${INSTALL_DIR}/${APP_DIR}" && find . -depth -mindepth 1 '(' -type f -o -type d ')' -printf '%P\0')
}
