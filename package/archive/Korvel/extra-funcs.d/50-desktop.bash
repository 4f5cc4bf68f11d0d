# shellcheck shell=bash
#
# The menu entry's and the scheme's places in the user's lists: where they
# are, and what the install found there (the record), which
# desktop-leftovers reads to take out only what the install added.
#
# Offers: DesktopDatabaseRefresh, DesktopMenusReload, DesktopStateRecord,
#   DesktopToolRun; for desktop-leftovers: desktopRoles, desktopRoleKept,
#   desktopPlace, desktopRecordRead, desktopMenuFlashesInto.
# Needs: common (FullPathInto, DirEntriesInto), places; update-desktop-database,
#   sha256sum, grep, sort, rm.

# DesktopDatabaseRefresh: rebuilds mimeinfo.cache of the user's menu entries,
# from which GIO learns which entries declare which types and schemes.
# xdg-desktop-menu rebuilds it only for system-wide entries; without it GIO
# lists a per-user entry for none of its types, only where it is the default.
DesktopDatabaseRefresh() {
  local dir
  desktopPlace dir applications
  [[ -d "$dir" ]] || return 0
  command -v update-desktop-database >/dev/null 2>&1 || return 0
  update-desktop-database -q -- "$dir" >/dev/null 2>&1 || true
  return 0
}

# DesktopToolRun <command> [arg...]: runs a desktop tool (xdg-mime,
# xdg-desktop-menu) with its standard output as it is and its standard error
# less the lines it prints on some desktops where nothing went wrong and the
# user could do nothing about them; every other line passes, in its order.
# The status is the tool's.
DesktopToolRun() {
  local status
  { "$@" 2>&1 >&3 3>&- | desktopToolNoiseDrop >&2 3>&-; status=${PIPESTATUS[0]}; } 3>&1
  return "$status"
}

# desktopToolNoiseDrop: copies standard input to standard output less the
# known noise of the desktops' tools. Under KDE Plasma 5 and later, xdg-mime
# 1.2 asks qtpaths for KDE's configuration directory to write mimeapps.list
# there too, besides the one in the XDG configuration directory that it
# writes anyway, which is the same file; Plasma 6 has only qtpaths6, and the
# shell says "xdg-mime: 856: qtpaths: not found" (dash) or "line 856:
# qtpaths: command not found" (bash) while the association is written.
desktopToolNoiseDrop() {
  local line
  while IFS= read -r line || [[ -n $line ]]; do
    [[ $line =~ ^([^:]*/)?xdg-[a-z-]+:\ (line\ )?[0-9]+:\ qtpaths:\ (command\ )?not\ found$ ]] ||
      printf '%s\n' "$line"
  done
  return 0
}

# DesktopMenusReload: makes the running menus that are built from the menu
# files (Cinnamon's, which its menu library CMenu builds, and its kin) build
# themselves again, so that a new entry shows at once. Such a menu watches
# the applications directories that existed when it was built, and no
# other: one made since, as an install makes it on a fresh account, is not
# watched, and what is put there stays out of the menu until the desktop
# restarts. It also watches the merge directories beside the menu files
# (~/.config/menus/applications-merged, and cinnamon-applications-merged,
# which Cinnamon links to it), and a .menu file that appears there makes it
# build the whole menu again, the new directory and its entries with it.
# xdg-desktop-menu makes its stub menu there for this very reason, but where
# the stub is there already it only touches it, and a touch is no new file.
# So an empty .menu file of a new name is made in each merge directory that
# is there and the user's own, and removed at once: the menu sees it come,
# and nothing stays. No directory is made for it: a merge directory made
# now is one no running menu watches. Other desktops at most build their
# menu again. Best effort.
DesktopMenusReload() {
  local menus entry dir seen
  local -a entries=() reloaded=()
  desktopPlace menus config/menus
  [[ -d $menus ]] || return 0
  DirEntriesInto entries "$menus"
  for entry in "${entries[@]}"; do
    # Each menu file's merge directory is named after it: applications.menu's,
    # cinnamon-applications.menu's, and so on.
    [[ ${entry##*/} == *applications-merged ]] || continue
    FullPathInto dir "$entry"
    [[ -n $dir && -d $dir && -O $dir && -w $dir ]] || continue
    for seen in "${reloaded[@]}"; do
      [[ $seen != "$dir" ]] || continue 2
    done
    reloaded+=("$dir")
    desktopMenuFileFlash "$dir"
  done
  return 0
}

# desktopMenuFileFlash <directory>: makes a new, empty .menu file there, under
# a name no other file has (noclobber's exclusive create: a file of the
# user's or of another application's is never touched), and removes it
# again.
desktopMenuFileFlash() {
  local - flash_name
  set -C
  for _ in 1 2 3 4 5 6 7 8; do
    flash_name=$1/korvel-menu-reload.$BASHPID.$RANDOM.menu
    if { : >"$flash_name"; } 2>/dev/null; then
      rm -f -- "$flash_name"
      return 0
    fi
  done
  return 0
}

# desktopMenuFlashesInto <array variable>: adds to the array the .menu files
# that desktopMenuFileFlash made and did not remove, as a run killed in
# between leaves them, in each merge directory of the menus directory: this
# user's empty regular files (no links) of that name whose process no
# longer runs. Left there, one would keep its directory, and those above
# it, from going with the uninstall. Nothing where /proc cannot tell.
desktopMenuFlashesInto() {
  local -n menu_flashes=$1
  local menus entry flash pid
  local -a entries=() flashes=()
  [[ -e /proc/self ]] || return 0
  desktopPlace menus config/menus
  [[ -d $menus ]] || return 0
  DirEntriesInto entries "$menus"
  for entry in "${entries[@]}"; do
    [[ ${entry##*/} == *applications-merged && -d $entry && ! -L $entry ]] || continue
    DirEntriesInto flashes "$entry"
    for flash in "${flashes[@]}"; do
      [[ ${flash##*/} =~ ^korvel-menu-reload\.([0-9]+)\.[0-9]+\.menu$ ]] || continue
      pid=${BASH_REMATCH[1]}
      [[ -f $flash && ! -L $flash && ! -s $flash && -O $flash && ! -e /proc/$pid ]] || continue
      # shellcheck disable=SC2034 # the caller's array, by its name
      menu_flashes+=("$flash")
    done
  done
  return 0
}

# What registering the menu entry and the scheme leaves in the home besides
# the entry itself, and how the uninstall takes it away again. xdg-utils
# writes more than asked for: before 1.2, xdg-desktop-menu also makes the
# entry the default of the types it declares in defaults.list (after any
# default found there or in the system's lists) and copies it to
# ~/.gnome/apps; it touches a stub menu in the menus directory; xdg-mime starts
# a mimeapps.list with a [Default Applications] group of its own. install
# records which of these places held nothing before (DesktopStateRecord), and
# the uninstall removes from them what Korvel put there, files and
# directories only where the install made them (DesktopLeftoversRemove).
# Places are named by roles, so that both find them under the XDG
# directories of their own run: "applications/..." under XDG_DATA_HOME,
# "config/..." under XDG_CONFIG_HOME, "home/..." in the home itself.

# desktopRoles <array variable>: sets the array to the roles of the files and
# directories that the registration may create, parents before their entries.
desktopRoles() {
  local -n desktop_roles=$1
  # shellcheck disable=SC2034 # the caller's array, by its name
  desktop_roles=(config config/mimeapps.list config/menus config/menus/applications-merged
    config/menus/applications-merged/xdg-desktop-menu-dummy.menu
    config/menus/gnome-applications-merged config/menus/kde-applications-merged
    applications applications/defaults.list applications/mimeapps.list
    applications/mimeinfo.cache home/.gnome home/.gnome/apps)
}

# desktopRoleKept <role>: 0 for the directories that stay after the
# uninstall even where the install made them: the applications directory,
# which every desktop's menu and GIO watch for entries and MIME lists. A
# running menu that saw it go does not see it come back: on Cinnamon, after
# an uninstall that removed it, the next install's entry would not show
# until the desktop restarts. The other directories go as found: the menus
# directories hold nothing a menu needs once the stub is gone (Cinnamon
# makes its merge directory itself at its start), and ~/.gnome/apps is
# read by no current desktop.
desktopRoleKept() {
  [[ $1 == applications ]]
}

# desktopPlace <variable> <role>: sets the variable to the path that the role
# names now. Set in this shell, not printed: the uninstall asks for a score
# of places, and a command substitution each would start as many shells.
desktopPlace() {
  local desktop_home=${HOME:-} desktop_place="" desktop_data desktop_config
  placesXdgBaseDirInto desktop_data XDG_DATA_HOME "$desktop_home/.local/share"
  placesXdgBaseDirInto desktop_config XDG_CONFIG_HOME "$desktop_home/.config"
  case $2 in
    applications) desktop_place=$desktop_data/applications ;;
    applications/*) desktop_place=$desktop_data/applications/${2#applications/} ;;
    config) desktop_place=$desktop_config ;;
    config/*) desktop_place=$desktop_config/${2#config/} ;;
    home/*) desktop_place=$desktop_home/${2#home/} ;;
  esac
  printf -v "$1" '%s' "$desktop_place"
}

# DesktopStateRecord <desktop entry> <record file>: writes to the record file
# one line "absent ROLE" for each place that holds nothing yet, "absent ROLE
# [Default Applications]" for each MIME list without that group, and "absent
# applications/defaults.list TYPE" for each type that the entry declares and
# defaults.list has no line for; then "line applications/defaults.list LINE"
# for each line of defaults.list, in order; last "sealed DIGEST", the SHA-256
# of all the lines before (see desktopRecordRead). 1 when the record cannot
# be written.
DesktopStateRecord() {
  local entry=$1 record=$2 role path type line text digest
  local -a types=() roles=()
  mapfile -t types < <(desktopEntryTypes "$entry")
  desktopRoles roles
  text=$({
    for role in "${roles[@]}"; do
      desktopPlace path "$role"
      [[ -e $path || -L $path ]] || printf 'absent %s\n' "$role"
    done
    for role in config/mimeapps.list applications/mimeapps.list applications/defaults.list; do
      desktopPlace path "$role"
      desktopListHasLine "$path" "[Default Applications]" ||
        printf 'absent %s %s\n' "$role" "[Default Applications]"
    done
    desktopPlace path applications/defaults.list
    for type in "${types[@]}"; do
      desktopListHasKey "$path" "$type" || printf 'absent %s %s\n' applications/defaults.list "$type"
    done
    # xdg-desktop-menu moves a line it extends to the end of the list.
    if [[ -f $path ]]; then
      while IFS= read -r line || [[ -n $line ]]; do
        printf 'line applications/defaults.list %s\n' "$line"
      done <"$path"
    fi
    printf '.'
  }) || return 1
  text=${text%.}
  digest=$(printf '%s' "$text" | sha256sum) || return 1
  printf '%ssealed %s\n' "$text" "${digest%% *}" >|"$record"
}

# desktopRecordRead <associative array variable> <array variable> <record
# file>: fills the first with the roles the record names absent, the second
# with the defaults.list lines it kept from before, from the record, when it is whole as the install wrote
# it: its last line "sealed DIGEST" names the SHA-256 of the lines before.
# The record lies in the user's own files and widens what the uninstall may
# remove, so a record with lines added, changed or cut off counts as none:
# the uninstall then only takes Korvel's own items out of the lists.
desktopRecordRead() {
  local -n record_absent=$1 record_defaults=$2
  local line digest record=$3
  local -a record_lines=()
  [[ $record == /dev/stdin || -f $record ]] || return 0
  mapfile -t record_lines <"$record" || return 0
  # A here-string, as the uninstall passes it, ends with one more line feed.
  while ((${#record_lines[@]} > 0)) && [[ -z ${record_lines[-1]} ]]; do
    unset 'record_lines[-1]'
  done
  ((${#record_lines[@]} > 0)) || return 0
  line=${record_lines[-1]}
  unset 'record_lines[-1]'
  [[ $line == "sealed "* ]] || return 0
  if ((${#record_lines[@]} > 0)); then
    digest=$(printf '%s\n' "${record_lines[@]}" | sha256sum) || return 0
  else
    digest=$(printf '' | sha256sum) || return 0
  fi
  [[ ${digest%% *} == "${line#sealed }" ]] || return 0
  # shellcheck disable=SC2034 # the caller's arrays, by their names
  for line in "${record_lines[@]}"; do
    case $line in
      "absent "?*) record_absent[${line#absent }]=1 ;;
      "line applications/defaults.list "*) record_defaults+=("${line#line applications/defaults.list }") ;;
    esac
  done
  return 0
}

# desktopEntryTypes <desktop entry>: prints the MIME types its MimeType= line
# declares, one a line.
desktopEntryTypes() {
  local line type
  local -a types=()
  [[ -f $1 ]] || return 0
  while IFS= read -r line || [[ -n $line ]]; do
    [[ $line == MimeType=* ]] || continue
    IFS=';' read -r -a types <<<"${line#MimeType=}"
    for type in "${types[@]}"; do
      [[ -z $type ]] || printf '%s\n' "$type"
    done
  done <"$1"
  return 0
}

# desktopListHasLine <file> <line>: 0 when the file holds exactly that line.
desktopListHasLine() {
  [[ -f $1 ]] && grep -q -x -F -e "$2" -- "$1" 2>/dev/null
}

# desktopListHasKey <file> <type>: 0 when a line of the file sets the type.
desktopListHasKey() {
  local line
  [[ -f $1 ]] || return 1
  while IFS= read -r line || [[ -n $line ]]; do
    [[ $line != "$2="* ]] || return 0
  done <"$1"
  return 1
}
