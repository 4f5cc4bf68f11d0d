# shellcheck shell=bash
#
# Taking the menu entry's and the scheme's traces out of the user's lists
# after the uninstall removed the entry: only Korvel's items, and only the
# places that the record says the install made.
#
# Offers: DesktopLeftoversRemove.
# Needs: common (TempFilesBesideSweep), desktop (desktopRoles,
#   desktopRoleKept, desktopPlace, desktopRecordRead, desktopMenuFlashesInto,
#   DesktopDatabaseRefresh),
#   mime lists (MimeListItemDropInto, MimeListRewrite); readlink, sort, rm,
#   rmdir.

# DesktopLeftoversRemove <record file> <desktop-file-name>: runs after the
# menu entry and the scheme's lines are gone. Takes the entry out of the
# defaults.list lines that name it; removes mimeinfo.cache where the install
# made it, else rebuilds it from the entries left; and, where the record says
# the install made them, removes a list group and a list that hold nothing
# any more, the stub menu and the directories that are empty, but for the
# applications directory, which stays (desktopRoleKept). Without a record (an installation made before
# there was one) every place stays, only Korvel's entries leave the lists.
# The reload's .menu files that a killed install left go either way
# (desktopMenuFlashesInto): their names and processes tell them apart.
# A record file "-" is read from standard input: the uninstall reads the
# record before the application directory that holds it goes.
DesktopLeftoversRemove() {
  local record=$1 name=$2 line role path i
  local -A absent=()
  # shellcheck disable=SC2034 # defaults_before is filled and read by name
  local -a defaults_before=() roles=() gone=() emptied=()
  [[ $record != - ]] || record=/dev/stdin
  desktopRecordRead absent defaults_before "$record"
  # What an uninstall killed while it rewrote a list left beside it.
  for role in applications/defaults.list applications/mimeapps.list config/mimeapps.list; do
    desktopPlace path "$role"
    TempFilesBesideSweep "$path"
  done
  desktopPlace path applications/defaults.list
  desktopDefaultsDropEntry "$path" "$name" absent defaults_before
  # A cache the install made goes whole, whatever the entries left declare:
  # it is built from them, and the desktops read them without it, as they
  # did before the install. One that was there is rebuilt.
  desktopPlace path applications/mimeinfo.cache
  if [[ -n ${absent[applications/mimeinfo.cache]-} ]] && desktopIsMimeCache "$path"; then
    gone+=("$path")
  else
    desktopCacheRebuild
  fi
  # What goes is gathered in `gone` and removed by one rm, the directories
  # after it by one rmdir: a process each would be most of this step's time.
  for role in applications/defaults.list applications/mimeapps.list config/mimeapps.list; do
    desktopListTidy "$role" absent gone
  done
  # Only as xdg-desktop-menu makes them: the stub menu empty, the links
  # pointing at "applications-merged" beside them. A comment written into the
  # stub, or a link of the user's own in that place, stays, and with it the
  # directories above.
  role=config/menus/applications-merged/xdg-desktop-menu-dummy.menu
  desktopPlace path "$role"
  if [[ -n ${absent[$role]-} && -f $path && ! -L $path && ! -s $path ]]; then
    gone+=("$path")
  fi
  for role in config/menus/gnome-applications-merged config/menus/kde-applications-merged; do
    desktopPlace path "$role"
    if [[ -n ${absent[$role]-} && -L $path && $(readlink -- "$path") == applications-merged ]]; then
      gone+=("$path")
    fi
  done
  # The reload's .menu files that a killed install left.
  desktopMenuFlashesInto gone
  if ((${#gone[@]} > 0)); then
    rm -f -- "${gone[@]}" || true
  fi
  # Deepest first, and only when empty: whatever else came meanwhile stays.
  # rmdir takes them in this order and goes on after one that is not empty.
  desktopRoles roles
  for ((i = ${#roles[@]} - 1; i >= 0; i--)); do
    role=${roles[i]}
    [[ -n ${absent[$role]-} ]] || continue
    ! desktopRoleKept "$role" || continue
    desktopPlace path "$role"
    if [[ -d $path && ! -L $path ]]; then
      emptied+=("$path")
    fi
  done
  if ((${#emptied[@]} > 0)); then
    rmdir -- "${emptied[@]}" 2>/dev/null || true
  fi
  return 0
}

# desktopDefaultsDropEntry <defaults.list> <desktop-file-name> <absent>
# <defaults before>: takes the name out
# of every line whose value lists it, wherever it stands, the other items
# staying in their order. A line that then names nothing goes; so does one
# that the install wrote and nobody changed since: its type had no line
# before (by the record), and what is left is the default that
# xdg-desktop-menu copied from the system's lists in front of the entry.
# When the lines left are those the record kept from before the install,
# they go back in their recorded order. The last two name the arrays that
# desktopRecordRead filled.
desktopDefaultsDropEntry() {
  local -n drop_defaults=$4
  local list=$1 name=$2 line key value current="" out="" recorded=""
  [[ -f $list ]] || return 0
  while IFS= read -r line || [[ -n $line ]]; do
    current+=$line$'\n'
    if [[ $line == ?*=* ]] && MimeListItemDropInto value "${line#*=}" "$name"; then
      key=${line%%=*}
      if [[ -z $value ]] || desktopDefaultsWrittenByInstall "$key" "$value" "$3" "$4"; then
        continue
      fi
      line=$key=$value
    fi
    out+=$line$'\n'
  done <"$list"
  if ((${#drop_defaults[@]} > 0)); then
    recorded=$(printf '%s\n' "${drop_defaults[@]}")$'\n'
    if [[ $(LC_ALL=C sort <<<"$recorded") == "$(LC_ALL=C sort <<<"$out")" ]]; then
      out=$recorded
    fi
  fi
  [[ $out == "$current" ]] || MimeListRewrite "$list" "$out." || :
}

# desktopDefaultsWrittenByInstall <type> <items left> <absent> <defaults
# before>: 0 when the record (the arrays desktopRecordRead filled) says
# defaults.list had no line for the type before the install, none of its
# recorded lines sets it, and the items left are those of the type's
# default in the system's lists, which xdg-desktop-menu put before the
# entry.
desktopDefaultsWrittenByInstall() {
  local -n written_absent=$3 written_defaults=$4
  local type=$1 left=$2 line system=""
  [[ -n ${written_absent["applications/defaults.list $type"]-} ]] || return 1
  for line in "${written_defaults[@]}"; do
    [[ $line != "$type="* ]] || return 1
  done
  desktopSystemDefault system "$type"
  [[ -n $system ]] && [[ $(desktopItems "$system") == "$(desktopItems "$left")" ]]
}

# desktopSystemDefault <variable> <type>: sets the variable to the value of
# the type's line in the first defaults.list of the system's data
# directories that has one, where xdg-desktop-menu looks; to nothing else.
desktopSystemDefault() {
  local system_dirs=${XDG_DATA_DIRS:-/usr/local/share/:/usr/share/} system_dir system_line system_value=""
  local -a system_list=()
  IFS=: read -r -a system_list <<<"$system_dirs"
  for system_dir in "${system_list[@]}"; do
    [[ -n $system_dir && -f $system_dir/applications/defaults.list ]] || continue
    while IFS= read -r system_line || [[ -n $system_line ]]; do
      if [[ $system_line == "$2="* ]]; then
        system_value=${system_line#*=}
        break 2
      fi
    done <"$system_dir/applications/defaults.list"
  done
  printf -v "$1" '%s' "$system_value"
}

# desktopItems <value>: prints the value's items, one a line, empty ones left
# out.
desktopItems() {
  local item
  local -a items=()
  IFS=';' read -r -a items <<<"$1"
  for item in "${items[@]}"; do
    [[ -z $item ]] || printf '%s\n' "$item"
  done
}

# desktopCacheRebuild: rebuilds the user's mimeinfo.cache, where there is one,
# from the menu entries that are left; without update-desktop-database the
# cache stays as the scheme's lines left it.
desktopCacheRebuild() {
  local dir
  desktopPlace dir applications
  [[ -f $dir/mimeinfo.cache ]] || return 0
  DesktopDatabaseRefresh
}

# desktopIsMimeCache <file>: 0 when the file is a regular file, no link, that
# begins as update-desktop-database writes its cache.
desktopIsMimeCache() {
  local first=""
  [[ -f $1 && ! -L $1 ]] || return 1
  IFS= read -r first <"$1" 2>/dev/null || [[ -n $first ]] || return 1
  [[ $first == "[MIME Cache]" ]]
}

# desktopListTidy <role> <absent> <gone>: where the record (the array
# desktopRecordRead filled) says the install added the list's
# [Default Applications] group and nothing is left in it, the group's line
# goes, with the blank line that xdg-mime put before it; where the install
# made the list and nothing but blank lines is left, the list joins the
# array <gone>, without being written first.
desktopListTidy() {
  local -n tidy_absent=$2 tidy_gone=$3
  local role=$1 list header="[Default Applications]" content made=""
  desktopPlace list "$role"
  [[ -f $list ]] || return 0
  # A link in its place is the user's doing, whatever the install made.
  [[ -z ${tidy_absent[$role]-} || -L $list ]] || made=yes
  if [[ -n ${tidy_absent["$role $header"]-} ]] && desktopListWithoutEmptyGroup content "$list" "$header"; then
    content=${content%.}
    if [[ -n $made && -z ${content//$'\n'/} ]]; then
      tidy_gone+=("$list")
      return 0
    fi
    MimeListRewrite "$list" "$content." || :
  fi
  if [[ -n $made ]] && desktopListHoldsOnly "$list"; then
    tidy_gone+=("$list")
  fi
  return 0
}

# desktopListWithoutEmptyGroup <variable> <file> <group line>: when the first
# line that is the group's is followed by nothing but blank lines up to the
# next group or the end, sets the variable to the file's lines without it and
# without the blank line right before it, "." after them (see
# MimeListRewrite); 1 otherwise, the variable untouched.
desktopListWithoutEmptyGroup() {
  local group_i group_j group_out=""
  local -a group_lines=()
  mapfile -t group_lines <"$2" || return 1
  for ((group_i = 0; group_i < ${#group_lines[@]}; group_i++)); do
    [[ ${group_lines[group_i]} != "$3" ]] || break
  done
  ((group_i < ${#group_lines[@]})) || return 1
  for ((group_j = group_i + 1; group_j < ${#group_lines[@]} && ${#group_lines[group_j]} == 0; group_j++)); do :; done
  ((group_j == ${#group_lines[@]})) || [[ ${group_lines[group_j]} == \[* ]] || return 1
  for ((group_j = 0; group_j < ${#group_lines[@]}; group_j++)); do
    ((group_j != group_i)) || continue
    ((group_j == group_i - 1)) && [[ -z ${group_lines[group_j]} ]] && continue
    group_out+=${group_lines[group_j]}$'\n'
  done
  printf -v "$1" '%s.' "$group_out"
}

# desktopListHoldsOnly <file> [<line>]: 0 when the file holds nothing but blank
# lines and, where given, that line.
desktopListHoldsOnly() {
  local line
  [[ -f $1 ]] || return 1
  while IFS= read -r line || [[ -n $line ]]; do
    [[ -z $line || $line == "${2-}" ]] || return 1
  done <"$1"
  return 0
}
