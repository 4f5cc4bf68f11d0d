# shellcheck shell=bash
#
# The fonts: the archive's fonts copied into ~/.fonts, and fontconfig's cache
# of them refreshed in the background. A failed install and the uninstall
# leave them, on purpose (docs/uninstall.md): no install log lists them.
#
# Offers: FontsInstall, FontsWait, FontsUndo.
# Needs: jobs (JobStart, JobWait, JobWaitOrPause); cp, mkdir, readlink,
#   fc-cache.

# FontsInstall <variable> <fonts dir>: copies the fonts of the archive's
# directory (named .fonts, as the home's) into ~/.fonts, creating it or
# adding to it, and starts refreshing fontconfig's cache of them in the
# background (FontsWait waits for it). ~/.fonts is often a symbolic link to
# ~/.local/share/fonts: the fonts then go where it leads and the link stays,
# and a link that leads nowhere yet gets its directory made. 1, with the
# variable set to the reason, when the fonts cannot be copied.
FontsInstall() {
  local fonts="${HOME}/.fonts"
  if ! fontsCopy "$2" "$fonts"; then
    printf -v "$1" '%s' "could not copy the fonts to ~/.fonts"
    return 1
  fi
  JobStart font-cache fontsCacheRun -f "$fonts"
  return 0
}

# fontsCopy <fonts dir> <the home's fonts>: the copy of FontsInstall.
fontsCopy() {
  if [[ -L $2 ]]; then
    [[ -d $2 ]] || mkdir -p -- "$(readlink -m -- "$2")" || return 1
    cp -R -- "$1/." "$2/" || return 1
  else
    cp -R -- "$1" "${2%/*}" || return 1
  fi
}

# fontsCacheRun <arg>...: becomes fc-cache with the arguments, without the
# installation lock: its pause outlasts the install, and the next install or
# uninstall must not wait for it.
fontsCacheRun() {
  if [[ ${KORVEL_INSTALL_LOCK_FD-} =~ ^[0-9]+$ ]]; then
    exec fc-cache "$@" {KORVEL_INSTALL_LOCK_FD}>&-
  fi
  exec fc-cache "$@"
}

# FontsWait <variable>: waits until fontconfig's cache of the fonts is
# written; 1, with the variable set to "the font cache" (the step as the
# install's warning names it), when that failed. fc-cache -f writes the
# cache within a blink, then sleeps two seconds, so that any later change of
# the fonts' directories gets a later time than the one the cache holds.
# Nothing here changes them again, and the application reads the cache as
# written, so that pause is left to end by itself. Its status comes only
# after the pause; instead, fc-cache without -f asks whether the cache is
# now valid: it ends at once where it is, and where it is not, it writes it
# and pauses too, and is waited for, so that its status tells.
FontsWait() {
  local status=0
  JobWaitOrPause font-cache || status=$?
  if ((status == 2)); then
    status=0
    JobStart font-cache fontsCacheRun "${HOME}/.fonts"
    JobWaitOrPause font-cache || status=$?
    if ((status == 2)); then
      status=0
      JobWait font-cache || status=1
    fi
  fi
  ((status == 0)) && return 0
  printf -v "$1" '%s' "the font cache"
  return 1
}

# FontsUndo: what a failed install takes back of the fonts: nothing, as the
# uninstall leaves them too; the cache's refresh has written the cache
# before the install ends, and its pause goes on by itself.
FontsUndo() {
  # shellcheck disable=SC2034 # FontsWait sets it; a failed install names no skipped step
  local skipped
  FontsWait skipped || :
}
