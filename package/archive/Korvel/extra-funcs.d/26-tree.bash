# shellcheck shell=bash
#
# The application tree: ~/Korvel put in place under its install log (moved
# or copied), taken back after a failed install through the uninstaller it
# holds, and removed by the walk of its log.
#
# Offers: TreeCheck, TreeInstall, TreeUndo, TreeUninstallerRun, TreeRemove.
# Globals: treeCopied (1 once TreeInstall put the tree in place whole, until
#   TreeUndo), set when called: reading the library defines it not.
# Needs: common (FullPathInto), ownership (OwnershipAppDirProblem), log
#   (InstallInit), transfer (Install, InstallMove), remove (UnInstall);
#   bash.

# TreeCheck <variable>: 1, with the variable set to the reason, when
# ~/Korvel is something Korvel did not make (OwnershipAppDirProblem): what
# lies there is the user's, and no uninstaller or log in it is run or
# walked, so the install ends with nothing changed. Asked under the lock: an
# uninstall running meanwhile leaves a ~/Korvel half removed.
TreeCheck() {
  OwnershipAppDirProblem "$1" "${HOME}/${APP_DIR}" "$DESKTOP_RECORD"
}

# TreeInstall <variable> <source dir> <extraction dir> [file...]: puts the
# source (the unpacked archive's application directory) in place as
# ~/Korvel under its install log, with the files (the record of the
# desktop's places) in it: moved, where the source lies in the extraction
# directory (the payload header's, which goes afterwards; "" for none), it
# and the home share a file system and nothing is in its place yet
# (InstallMove), so that its files are written once; copied otherwise, and
# always from an archive unpacked by other hands, which stays whole. A copy
# that fails part way still copies and logs every other file, so that the
# uninstaller can take away all of it. 1, with the variable set to the
# reason, when the tree is not in place whole.
TreeInstall() {
  local status=2 extraction here dir="${HOME}/${APP_DIR}"
  local -a files=("${@:4}")
  if [[ -n $3 ]]; then
    FullPathInto extraction "$3"
    FullPathInto here "${2%/*}"
    if [[ -n $extraction && $extraction == "$here" ]]; then
      status=0
      InstallMove "$dir" "$2" "${files[@]}" || status=$?
    fi
  fi
  if ((status == 2)); then
    status=1
    if InstallInit "$dir"; then
      ((${#files[@]} == 0)) || Install "$dir" "${files[@]}" || :
      Install "${HOME}" "$2" && status=0
    fi
  fi
  if ((status != 0)); then
    printf -v "$1" '%s' "could not copy the application to ~/${APP_DIR}"
    return 1
  fi
  treeCopied=1
}

# TreeUndo: once TreeInstall put the tree in place, takes out again what the
# install added (menu entry, scheme, pin, copied files) through the
# uninstaller it copied, keeping the settings as a reinstall does; a
# brenmoor: link or a menu entry must not point at an application that
# failed to install. A copy that failed part way is left to the next
# install, which takes away what its log lists. Leaves the caller in the
# home (or /), out of the directory that goes.
TreeUndo() {
  [[ ${treeCopied-} == 1 ]] || return 0
  treeCopied=0
  cd -- "${HOME}" 2>/dev/null || cd / || :
  [[ -f ${HOME}/${APP_DIR}/uninstall ]] || return 0
  TreeUninstallerRun || :
}

# TreeUninstallerRun: runs ~/Korvel/uninstall with keep-settings as a step
# of an install. Run by bash, not executed: on a home mounted noexec no
# script there runs by itself. KORVEL_RUN_BY_INSTALL leaves naming the
# outcome to the install, in its one line.
TreeUninstallerRun() {
  env KORVEL_RUN_BY_INSTALL=1 /bin/bash "${HOME}/${APP_DIR}/uninstall" keep-settings
}

# TreeRemove: the uninstall's removal of what install.log lists (UnInstall),
# for a caller that has seen the log there.
TreeRemove() {
  UnInstall "${HOME}/${APP_DIR}"
}
