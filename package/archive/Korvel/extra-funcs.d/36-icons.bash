# shellcheck shell=bash
#
# The icons: the archive's icons registered in the user's icon theme, in
# the background while the other steps run. A failed install and the
# uninstall leave them, on purpose (docs/uninstall.md): no install log lists
# them.
#
# Offers: IconsInstall, IconsWait, IconsUndo.
# Needs: jobs (JobStart, JobWait); xdg-icon-resource, cp, mkdir, touch,
#   gtk-update-icon-cache where there is one, renice.

# IconsInstall <icons dir>: registers the icons in the background. They
# need nothing but the archive: no uninstaller removes them, and nothing else
# needs them until the pin. So they run from the lock on, while the earlier
# installation is removed and the application put in place. The pin needs
# only the application's own icons (the context "apps", of DESKTOP_ICON: the
# one a dock shows; `IconsWait VAR apps` waits), which go first; the status
# icons the application shows once it runs (IconsWait waits for all) go
# beside them at a lower priority.
IconsInstall() {
  JobStart app-icons iconsRegister "$1" only apps
  JobStart icons iconsRegisterOthers "$1" apps
}

# iconsRegisterOthers <icons dir> <context>: registers the icons of every
# context but that one, at a lower priority.
iconsRegisterOthers() {
  renice -n 10 -p "$BASHPID" >/dev/null 2>&1
  iconsRegister "$1" except "$2"
}

# iconsRegister <icons dir> [only|except <context>]: registers every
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
iconsRegister() {
  local icons_dir=$1 selection=${2-} chosen=${3-} context failed=0
  while IFS= read -r context; do
    [[ -d $icons_dir/$context ]] || continue
    case $selection in
      only) [[ $context == "$chosen" ]] || continue ;;
      except) [[ $context != "$chosen" ]] || continue ;;
    esac
    if iconsPlacedByTool "$context"; then
      iconsRegisterEach "$icons_dir" "$context" || failed=1
    else
      iconsPlace "$icons_dir" "$context" || failed=1
    fi
  done < <(ls -- "$icons_dir")
  iconsThemeRefresh || failed=1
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

# iconsRegisterEach <icons dir> <context>: registers the context's icons one
# xdg-icon-resource run each, two at a time, for iconsPlacedByTool: each
# run is a short shell script that spends its time starting programs and
# copying a small file, so two keep two processors busy (in each of the two
# jobs), and more only wait for them. Each run leaves the icon cache alone
# (--noupdate): iconsRegister refreshes it once for all of them.
iconsRegisterEach() {
  local icons_dir=$1 context=$2 size_name size png sizes=" " failed=0 at_once=2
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
      iconsRunsDone "${running[@]}" || failed=1
      running=()
    fi
    sizes+="$size "
    for png in "$icons_dir/$context/$size_name"/*.png; do
      [[ -f $png ]] || continue
      if ((${#running[@]} >= at_once)); then
        wait "${running[0]}" || failed=1
        running=("${running[@]:1}")
      fi
      xdg-icon-resource install --noupdate --novendor --context "$context" --size "$size" "$png" &
      running+=("$!")
    done
  done < <(ls -- "$icons_dir/$context")
  iconsRunsDone "${running[@]}" || failed=1
  return "$failed"
}

# iconsThemeRefresh: tells the desktop that the user's icon theme changed, as
# `xdg-icon-resource forceupdate` does: the theme directory's time changes,
# and an icon cache there is rebuilt (none is made where there was none).
# Done here rather than by the tool, which takes a path with a blank apart
# and ends with 0 when its touch fails.
iconsThemeRefresh() {
  local theme
  iconsThemeInto theme
  touch -c -- "$theme" || return 1
  if [[ -f $theme/icon-theme.cache ]] && command -v gtk-update-icon-cache >/dev/null; then
    gtk-update-icon-cache -f -t -- "$theme" >/dev/null 2>&1 || return 1
  fi
  return 0
}

# iconsRunsDone <pid>...: waits for each of the registrations; 1 when one of
# them failed. Named, because a bare wait would also wait for the listings
# in iconsRegisterEach.
iconsRunsDone() {
  local pid failed=0
  for pid in "$@"; do
    wait "$pid" || failed=1
  done
  return "$failed"
}

# IconsWait <variable> [apps]: waits for the registrations IconsInstall
# started, if any: of the application's own icons with "apps", all of them
# otherwise. 1, with the variable set to "icons" (the step as the install's
# warning names it), when one of them failed.
IconsWait() {
  local failed=0
  JobWait app-icons || failed=1
  if [[ ${2-} != apps ]]; then
    JobWait icons || failed=1
  fi
  ((failed == 0)) && return 0
  printf -v "$1" '%s' icons
  return 1
}

# IconsUndo: what a failed install takes back of the icons: nothing, as the
# uninstall leaves them too; their registrations end before the install
# does.
IconsUndo() {
  JobWait app-icons || :
  JobWait icons || :
}
