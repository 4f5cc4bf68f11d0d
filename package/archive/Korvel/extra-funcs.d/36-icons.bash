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

# startIcons: registers the icons in the background. They need nothing but
# the archive: no uninstaller removes them, and nothing else here needs them
# until the pin. So they run from the lock on, while the earlier installation
# is removed and the application put in place. The pin needs only the
# application's own icons (APP_ICON_CONTEXT, waitForAppIcons waits), which
# go first; the others, which the application shows once it runs
# (waitForIcons waits for all), run beside them at a lower priority.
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
# <context>/<size>/*.png as `xdg-icon-resource install --novendor --context
# <context> --size <size>` registers it, contexts and sizes in the order `ls`
# lists them; "128x128" is size 128. With "only" or "except", just that
# context or all the others: icons of two contexts never share a place.
# The icons are placed in one batch (iconsPlace): the tool is a shell script
# that starts a dozen programs for each icon. Where the tool would do more
# than copy the icon into the user's theme (iconsPlacedByTool), it places
# them itself. Then one refresh of the theme for all of them. 1 when an icon
# could not be placed or the refresh failed; every other icon is placed all
# the same.
registerIcons() {
  local icons_dir=$1 selection=${2-} chosen=${3-} context failed=0
  while IFS= read -r context; do
    [[ -d $icons_dir/$context ]] || continue
    case $selection in
      only) [[ $context == "$chosen" ]] || continue ;;
      except) [[ $context != "$chosen" ]] || continue ;;
    esac
    if iconsPlacedByTool "$context"; then
      registerIconsEach "$icons_dir" "$context" || failed=1
    else
      iconsPlace "$icons_dir" "$context" || failed=1
    fi
  done < <(ls -- "$icons_dir")
  iconThemeRefresh || failed=1
  return "$failed"
}

# iconsThemeInto <variable>: sets the variable to the user's hicolor theme
# directory, where xdg-icon-resource puts a user's icons.
iconsThemeInto() {
  printf -v "$1" '%s' "${XDG_DATA_HOME:-${HOME}/.local/share}/icons/hicolor"
}

# iconsPlacedByTool <context>: 0 where xdg-icon-resource would do more with an
# icon of that context than copy it into the user's theme, so that it is
# left to the tool: installing for the whole system (root, or
# XDG_UTILS_INSTALL_MODE=system), without gtk-update-icon-cache on its search
# path (it then writes to ~/.icons for GTK before 2.6 too), with KDE 3's or
# 4's kde-config (links for KDE before XDG_DATA_HOME), and for the mimetypes
# context (GNOME 2's gnome-mime- links).
iconsPlacedByTool() {
  local mode=${XDG_UTILS_INSTALL_MODE-} dir found=no IFS=': '
  [[ $mode == system || $mode == user ]] || mode=""
  if [[ -z $mode && $EUID == 0 ]]; then
    mode=system
  elif [[ -z $mode ]]; then
    mode=user
  fi
  [[ $mode == user && $1 != mimetypes ]] || return 0
  # The tool's own search: PATH and /opt/gnome/bin, split at colons and blanks.
  for dir in $PATH:/opt/gnome/bin; do
    [[ -x $dir/gtk-update-icon-cache ]] || continue
    found=yes
    break
  done
  [[ $found == yes ]] || return 0
  command -v -- "kde${KDE_SESSION_VERSION-}-config" >/dev/null 2>&1
}

# iconsPlace <icons dir> <context>: copies the context's icons, each size
# directory's with one cp, to where xdg-icon-resource puts them:
# <theme>/<size>x<size>/<context>/, under the tool's umask for a user (077),
# with an .icon file of the same name beside a PNG. A later directory of the
# same size goes later and wins, as one run after the other. 1 when a size
# is no number (the tool refuses it), a directory cannot be made or an icon
# not be copied; the others are still placed.
iconsPlace() {
  local icons_dir=$1 context=$2 theme size_name size png failed=0 k
  local -a targets=() groups=() files=()
  iconsThemeInto theme
  while IFS= read -r size_name; do
    [[ -d $icons_dir/$context/$size_name ]] || continue
    size=$size_name
    if [[ $size =~ ^(.*)x[0-9]+$ ]]; then
      size=${BASH_REMATCH[1]}
    fi
    files=()
    for png in "$icons_dir/$context/$size_name"/*.png; do
      [[ -f $png ]] || continue
      files+=("$png")
      [[ ! -f ${png%.png}.icon ]] || files+=("${png%.png}.icon")
    done
    ((${#files[@]} > 0)) || continue
    if [[ ! $size =~ ^[0-9]+$ ]]; then
      failed=1
      continue
    fi
    targets+=("$theme/${size}x${size}/$context")
    # One group a size directory: the target, the count, then the files.
    groups+=("$theme/${size}x${size}/$context" "${#files[@]}" "${files[@]}")
  done < <(ls -- "$icons_dir/$context")
  ((${#targets[@]} > 0)) || return "$failed"
  (
    umask 077
    status=0
    mkdir -p -- "${targets[@]}" || status=1
    for ((k = 0; k < ${#groups[@]}; k += 2 + groups[k + 1])); do
      cp -- "${groups[@]:k+2:groups[k+1]}" "${groups[k]}/" 2>/dev/null || status=1
    done
    exit "$status"
  ) || failed=1
  return "$failed"
}

# registerIconsEach <icons dir> <context>: registers the context's icons one
# xdg-icon-resource run each, ICON_JOBS at a time, for iconsPlacedByTool.
# Each run leaves the icon cache alone (--noupdate): registerIcons refreshes
# it once for all of them.
registerIconsEach() {
  local icons_dir=$1 context=$2 size_name size png sizes=" " failed=0
  local -a running=()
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
  iconRunsDone "${running[@]}" || failed=1
  return "$failed"
}

# iconThemeRefresh: tells the desktop that the user's icon theme changed, as
# `xdg-icon-resource forceupdate` does: the theme directory's time changes,
# and an icon cache there is rebuilt (none is made where there was none).
# Done here rather than by the tool, which takes a path with a blank apart
# and ends with 0 when its touch fails.
iconThemeRefresh() {
  local theme
  iconsThemeInto theme
  touch -c -- "$theme" || return 1
  if [[ -f $theme/icon-theme.cache ]] && command -v gtk-update-icon-cache >/dev/null; then
    gtk-update-icon-cache -f -t -- "$theme" >/dev/null 2>&1 || return 1
  fi
  return 0
}

# iconRunsDone <pid>...: waits for each of the registrations; 1 when one of
# them failed. Named, because a bare wait would also wait for the listings
# in registerIconsEach.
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
