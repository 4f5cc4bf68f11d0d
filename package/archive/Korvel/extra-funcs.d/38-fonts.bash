# shellcheck shell=bash
#
# Icons and fonts, registered in the background from the unpacked archive
# while the other steps run, and waited for by name.
#
# Offers: startIcons, waitForAppIcons, waitForIcons, installFonts,
#   waitForFontCache.
# Globals: INSTALL_DIR, SKIPPED_STEPS (a failure is added to it).
# Needs: the library (JobStart, JobWait, JobWaitOrPause); xdg-icon-resource,
#   cp, mkdir, touch, gtk-update-icon-cache where there is one, fc-cache,
#   renice.

# installFonts: copies the archive's fonts into ~/.fonts, creating it or
# adding to it, and starts refreshing fontconfig's cache of them in the
# background (waitForFontCache waits for it). ~/.fonts is often a symbolic
# link to ~/.local/share/fonts: the fonts then go where it leads and the link
# stays, and a link that leads nowhere yet gets its directory made. 1 when
# the fonts cannot be copied.
installFonts() {
  local fonts="${HOME}/.fonts"
  if [[ -L $fonts ]]; then
    [[ -d $fonts ]] || mkdir -p -- "$(readlink -m -- "$fonts")" || return 1
    cp -R -- "${INSTALL_DIR}/.fonts/." "${fonts}/" || return 1
  else
    cp -R -- "${INSTALL_DIR}/.fonts" "${HOME}" || return 1
  fi
  JobStart font-cache fontCacheRun -f "$fonts"
  return 0
}

# fontCacheRun <arg>...: becomes fc-cache with the arguments, without the
# installation lock: its pause outlasts the install, and the next install or
# uninstall must not wait for it.
fontCacheRun() {
  if [[ ${KORVEL_INSTALL_LOCK_FD-} =~ ^[0-9]+$ ]]; then
    exec fc-cache "$@" {KORVEL_INSTALL_LOCK_FD}>&-
  fi
  exec fc-cache "$@"
}

# waitForFontCache: waits until fontconfig's cache of the fonts is written;
# when that failed, the font cache joins the skipped steps. fc-cache -f
# writes the cache within a blink, then sleeps two seconds, so that any
# later change of the fonts' directories gets a later time than the one the
# cache holds. Nothing here changes them again, and the application reads
# the cache as written, so that pause is left to end by itself. Its status
# comes only after the pause; instead, fc-cache without -f asks whether
# the cache is now valid: it ends at once where it is, and where it is not,
# it writes it and pauses too, and is waited for, so that its status tells.
waitForFontCache() {
  local status=0
  JobWaitOrPause font-cache || status=$?
  if ((status == 2)); then
    status=0
    JobStart font-cache fontCacheRun "${HOME}/.fonts"
    JobWaitOrPause font-cache || status=$?
    if ((status == 2)); then
      status=0
      JobWait font-cache || status=1
    fi
  fi
  ((status == 0)) || SKIPPED_STEPS+=("the font cache")
}
