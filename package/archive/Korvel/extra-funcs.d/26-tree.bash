# shellcheck shell=bash
#
# The application tree: ~/Korvel put in place under its install log, taken
# back by the uninstaller it holds, removed by the walk of its log.

# applicationDirectoryIsKorvels <variable>: 1, with the variable set to the
# reason, when ~/Korvel is something Korvel did not make
# (OwnershipAppDirProblem): what lies there is the user's, and no uninstaller
# or log in it is run or walked, so the install ends with nothing changed.
# Asked under the lock: an uninstall running meanwhile leaves a ~/Korvel half
# removed.
applicationDirectoryIsKorvels() {
  OwnershipAppDirProblem "$1" "${HOME}/${APP_DIR}" "$DESKTOP_RECORD"
}

# copyApplication: fills in the entry's placeholders (the record reads its
# types), then puts the application directory in place under its install
# log, with the record of the desktop's places: moved, where the payload
# header's extraction directory, which goes afterwards, and the home share
# a file system and nothing is in its place yet (InstallMove), so that its
# files are written once; copied otherwise, and always from an archive
# unpacked by other hands, which stays whole. A copy that fails part way
# still copies and logs every other file, so that the uninstaller can take
# away all of it; the install then ends.
copyApplication() {
  local status=2 extraction here
  local -a record=()
  setVars "${INSTALL_DIR}/${DESKTOP_FILE}"
  copyProgressStart
  ! MenuEntryRecord || record=("${INSTALL_DIR}/${DESKTOP_RECORD}")
  if [[ -n $EXTRACTION_DIR ]]; then
    FullPathInto extraction "$EXTRACTION_DIR"
    FullPathInto here "$INSTALL_DIR"
    if [[ -n $extraction && $extraction == "$here" ]]; then
      status=0
      InstallMove "${HOME}/${APP_DIR}" "${INSTALL_DIR}/${APP_DIR}" "${record[@]}" || status=$?
    fi
  fi
  if ((status == 2)); then
    status=1
    if InstallInit "${HOME}/${APP_DIR}"; then
      ((${#record[@]} == 0)) || Install "${HOME}/${APP_DIR}" "${record[@]}" || :
      Install "${HOME}" "${INSTALL_DIR}/${APP_DIR}" && status=0
    fi
  fi
  copyProgressStop
  ((status == 0)) || failInstall "could not copy the application to ~/${APP_DIR}"
  APPLICATION_COPIED=1
}

# undoInstall: once the application was copied, takes out again what this
# install added (menu entry, scheme, pin, copied files) through the
# uninstaller it just copied, keeping the settings as a reinstall does; a
# brenmoor: link or a menu entry must not point at an application that
# failed to install. A copy that failed part way is left to the next
# install, which takes away what its log lists, as before.
undoInstall() {
  ((APPLICATION_COPIED == 1)) || return 0
  APPLICATION_COPIED=0
  cd -- "${HOME}" 2>/dev/null || cd / || :
  [[ -f ${HOME}/${APP_DIR}/uninstall ]] || return 0
  runInstalledUninstaller || :
}

# runInstalledUninstaller: runs ~/Korvel/uninstall with keep-settings as a step
# of this install. Run by bash, not executed: on a home mounted noexec no
# script there runs by itself. KORVEL_RUN_BY_INSTALL leaves naming the
# outcome to the install, in its one line.
runInstalledUninstaller() {
  env KORVEL_RUN_BY_INSTALL=1 /bin/bash "${HOME}/${APP_DIR}/uninstall" keep-settings
}

# UninstallFiles: removes what install.log lists. Without a log there is
# nothing it may remove: another uninstall, waited for, may have removed it
# all; that is said in one line, and the status is 1.
UninstallFiles() {
  if [[ ! -e "${HOME}/${APP_DIR}/install.log" && ! -L "${HOME}/${APP_DIR}/install.log" ]]; then
    UninstallStopped "${HOME}/${APP_DIR}/install.log is missing"
    return 1
  fi
  UnInstall "${HOME}/${APP_DIR}"
}
