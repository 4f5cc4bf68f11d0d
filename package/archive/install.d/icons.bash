# shellcheck shell=bash
#
# Icons and fonts, registered in the background from the unpacked archive
# while the other steps run, and waited for by name.
#
# Offers: startIcons, waitForAppIcons, waitForIcons, installFonts,
#   waitForFontCache.
# Globals: INSTALL_DIR, SKIPPED_STEPS (a failure is added to it).
# Needs: the library (JobStart, JobWait, XdgToolHandles); xdg-icon-resource,
#   fc-cache, renice.

# How many icon registrations run side by side, in each of the two
# background jobs (startIcons). Each is a short shell script that spends its
# time starting programs and copying a small file, so two at a time keep two
# processors busy, and more only wait for them.
ICON_JOBS=2

# The icon context of the application's own icon, DESKTOP_ICON, the one a
# dock shows for the pinned application; the archive's other context holds
# the status icons the application shows while it runs.
APP_ICON_CONTEXT="apps"

# startIcons: registers the icons in the background. They take longest of all
# the desktop's calls and need nothing but the archive: no uninstaller
# removes them, and nothing else here needs them until the pin. So they run
# from the lock on, while the earlier installation is removed, the
# application copied and the menu entry, scheme and settings directory set
# up. The pin needs only the application's own icons (APP_ICON_CONTEXT,
# waitForAppIcons waits), which go first; the others, which the application
# shows once it runs (waitForIcons waits for all), run beside them at a lower
# priority, so that they take the processors only as far as the steps before
# the pin leave them free, and go on during the pin's pause.
startIcons() {
  JobStart app-icons registerIcons "${INSTALL_DIR}/icons" only "$APP_ICON_CONTEXT"
  JobStart icons registerOtherIcons "${INSTALL_DIR}/icons"
}

# registerOtherIcons <icons dir>: registers the icons of every context but the
# application's own, at a lower priority (startIcons).
registerOtherIcons() {
  renice -n 10 -p "$BASHPID" >/dev/null 2>&1
  registerIcons "$1" except "$APP_ICON_CONTEXT"
}

# registerIcons <icons dir> [only|except <context>]: registers every
# <context>/<size>/*.png, contexts and sizes in the order `ls` lists them;
# "128x128" is size 128. With "only" or "except", just that context or all
# the others: icons of two contexts never share a place. Each run leaves the
# icon cache alone (--noupdate) and one update at the end refreshes it for
# all of them: an update per icon would rebuild the same cache dozens of
# times.
registerIcons() {
  local icons_dir=$1 selection=${2-} chosen=${3-}
  local context size_name size png sizes failed=0
  local -a running=()
  while IFS= read -r context; do
    [[ -d $icons_dir/$context ]] || continue
    case $selection in
      only) [[ $context == "$chosen" ]] || continue ;;
      except) [[ $context != "$chosen" ]] || continue ;;
    esac
    sizes=" "
    while IFS= read -r size_name; do
      [[ -d $icons_dir/$context/$size_name ]] || continue
      size=$size_name
      if [[ $size =~ ^(.*)x[0-9]+$ ]]; then
        size=${BASH_REMATCH[1]}
      fi
      # Two size directories of the same size write their icons to the same
      # place; the later one must win there, as it does one run at a time.
      # Icons of one directory have names of their own, so they never meet.
      if [[ $sizes == *" $size "* ]] && ((${#running[@]} > 0)); then
        iconRunsDone "${running[@]}" || failed=1
        running=()
      fi
      sizes+="$size "
      for png in "$icons_dir/$context/$size_name"/*.png; do
        [[ -f $png ]] || continue
        if ((${#running[@]} >= ICON_JOBS)); then
          wait "${running[0]}" || failed=1
          running=("${running[@]:1}")
        fi
        xdg-icon-resource install --noupdate --novendor --context "$context" --size "$size" "$png" &
        running+=("$!")
      done
    done < <(ls -- "$icons_dir/$context")
  done < <(ls -- "$icons_dir")
  iconRunsDone "${running[@]}" || failed=1
  iconThemeRefresh || failed=1
  return "$failed"
}

# iconThemeRefresh: tells the desktop that the user's icon theme changed, as
# `xdg-icon-resource forceupdate` does: the theme directory's time changes,
# and an icon cache there is rebuilt. forceupdate takes a path with a blank
# apart (it touches the first part of it), so then this is done here.
iconThemeRefresh() {
  local theme="${XDG_DATA_HOME:-${HOME}/.local/share}/icons/hicolor"
  if XdgToolHandles "$theme"; then
    xdg-icon-resource forceupdate
    return
  fi
  touch -c -- "$theme" || return 1
  if [[ -f $theme/icon-theme.cache ]] && command -v gtk-update-icon-cache >/dev/null; then
    gtk-update-icon-cache -f -t -- "$theme" >/dev/null 2>&1 || return 1
  fi
  return 0
}

# iconRunsDone <pid>...: waits for each of the registrations; 1 when one of
# them failed. Named, because a bare wait would also wait for the listings
# in registerIcons.
iconRunsDone() {
  local pid failed=0
  for pid in "$@"; do
    wait "$pid" || failed=1
  done
  return "$failed"
}

# waitForAppIcons: waits for the registrations of the application's own icons
# started in the background, if any; when one of them failed, the icons join
# the skipped steps.
waitForAppIcons() {
  JobWait app-icons || SKIPPED_STEPS+=("icons")
}

# waitForIcons: waits for all the icon registrations started in the
# background, if any; when one of them failed, the icons join the skipped
# steps.
waitForIcons() {
  waitForAppIcons
  JobWait icons || SKIPPED_STEPS+=("icons")
}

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
  JobStart font-cache fc-cache -f "$fonts"
  return 0
}

# waitForFontCache: waits for the font cache update, if one runs; when it
# failed, the font cache joins the skipped steps.
waitForFontCache() {
  JobWait font-cache || SKIPPED_STEPS+=("the font cache")
}
