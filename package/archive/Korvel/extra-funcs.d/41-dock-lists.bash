# shellcheck shell=bash
#
# The docks' lists: a name in them, its place kept at a reinstall
# (dockListWithItem's rule), in the two forms the backends keep them in:
# gsettings' text of a list of strings (the Unity launcher, the dash) and
# JSON arrays (Plasma's and Cinnamon's, which their shells' scripts read and
# write). The items stay data throughout: gsettings' text is parsed, never
# evaluated; a JSON item is never taken apart by the shell.
#
# Offers (for the backends): the dockList*/dockStore* helpers of gsettings'
# lists, dockJqInto and the dockJson* helpers of JSON lists, dockLinesOf.
# Needs: common (GsettingsStringsRead); gsettings, jq (the one the package
#   carries beside the library, else the system's).

# dockListItemInto <variable> <desktop-file-name>: sets the variable to the
# name as GVariant prints it in a list. Desktop file names hold no quote, so
# single quotes are its form.
dockListItemInto() {
  local dock_name=${2//\\/\\\\}
  printf -v "$1" "'%s'" "${dock_name//\'/\\\'}"
}

# dockListLines <list>: prints the items of the list (GsettingsStringsRead),
# one a line. Fails on anything but a list of strings.
dockListLines() {
  local -a items
  GsettingsStringsRead items "$1" || return 1
  ((${#items[@]} == 0)) || printf '%s\n' "${items[@]}"
}

# dockListHolds <list> <name>: 0 when the name (a desktop file name, or the
# Unity launcher's application:// form of one) is a whole item of the list.
dockListHolds() {
  local -a items
  local wanted
  GsettingsStringsRead items "$1" || return 1
  dockListItemInto wanted "$2"
  dockItemsHold "$wanted" "${items[@]}"
}

# dockItemsHold <item> [<items>...]: 0 when the items hold the item.
dockItemsHold() {
  local wanted=$1 item
  shift
  for item in "$@"; do
    [[ "$item" != "$wanted" ]] || return 0
  done
  return 1
}

# dockListWithItem <items> <item> <earlier items>: prints the items (one a line,
# as dockListLines prints them) with the item added. Where the earlier items hold
# it, it goes right after the nearest of its earlier predecessors that is
# still there, or else right before the nearest successor; otherwise, and
# when none of its neighbours is left, at the end.
dockListWithItem() {
  local item=$2 i at=-1 pos
  local -a now=() before=()
  [[ -z "$1" ]] || mapfile -t now <<<"$1"
  [[ -z "$3" ]] || mapfile -t before <<<"$3"
  for ((pos = 0; pos < ${#before[@]}; pos++)); do
    [[ "${before[pos]}" != "$item" ]] || break
  done
  if ((pos < ${#before[@]})); then
    for ((i = pos - 1; i >= 0 && at < 0; i--)); do
      at=$(dockListIndex "${before[i]}" "${now[@]}")
      ((at < 0)) || at=$((at + 1))
    done
    for ((i = pos + 1; i < ${#before[@]} && at < 0; i++)); do
      at=$(dockListIndex "${before[i]}" "${now[@]}")
    done
  fi
  ((at >= 0)) || at=${#now[@]}
  if ((${#now[@]} > 0)); then
    printf '%s\n' "${now[@]:0:at}" "$item" "${now[@]:at}"
  else
    printf '%s\n' "$item"
  fi
}

# dockListIndex <item> <items>...: prints the index of the item's first
# occurrence among the items, -1 when it is not there.
dockListIndex() {
  local item=$1 i
  shift
  for ((i = 1; i <= $#; i++)); do
    if [[ "${!i}" == "$item" ]]; then
      printf '%s\n' "$((i - 1))"
      return 0
    fi
  done
  printf '%s\n' -1
}

# dockListTextOf <variable> <item>...: sets the variable to the items (as
# GsettingsStringsRead gives them) as GVariant prints a list of strings.
dockListTextOf() {
  local dock_list="" dock_item
  for dock_item in "${@:2}"; do
    [[ -n "$dock_item" ]] || continue
    dock_list+=${dock_list:+, }$dock_item
  done
  if [[ -n "$dock_list" ]]; then
    printf -v "$1" '[%s]' "$dock_list"
  else
    printf -v "$1" '%s' "@as []"
  fi
}

# dockStoreList <schema> <key> <items>: stores items, one a line as
# dockListLines prints them, as the key's list; 1 when gsettings refuses it.
dockStoreList() {
  local -a lines=()
  [[ -z "$3" ]] || mapfile -t lines <<<"$3"
  dockStoreItems "$1" "$2" "${lines[@]}"
}

# dockStoreItems <schema> <key> <item>...: stores the items (as
# GsettingsStringsRead gives them) as the key's list; 1 when gsettings refuses it.
dockStoreItems() {
  local text
  dockListTextOf text "${@:3}"
  gsettings set "$1" "$2" "$text" >/dev/null 2>&1
}

# dockJqInto <variable>: sets the variable to the jq to use: the one the
# package carries beside the library (install reads the archive's, the
# uninstall the installed one), else the system's; 1 when there is none.
dockJqInto() {
  local dock_jq_found=${BASH_SOURCE[0]%/*}/jq
  if [[ ! -x $dock_jq_found ]]; then
    dock_jq_found=$(command -v jq) || return 1
  fi
  printf -v "$1" '%s' "$dock_jq_found"
}

# dockJsonItemsInto <array variable> <JSON array>: sets the array to the
# array's items, each as the JSON text of a string (one line: jq escapes
# every line break), in their order. The items' own characters never reach a
# shell word: they stay JSON. 1 when the text is not an array of strings, or
# no jq is there.
dockJsonItemsInto() {
  local dock_jq dock_lines
  dockJqInto dock_jq || return 1
  # shellcheck disable=SC2016 # jq's program, not the shell's
  dock_lines=$("$dock_jq" -r 'if type == "array" and all(.[]; type == "string")
    then .[] | tojson else error("not a list of strings") end' <<<"$2" 2>/dev/null) || return 1
  local -n dock_json_items=$1
  # shellcheck disable=SC2034 # the caller's array, by name
  dock_json_items=()
  # shellcheck disable=SC2034 # the caller's array, by name
  [[ -z $dock_lines ]] || mapfile -t dock_json_items <<<"$dock_lines"
}

# dockJsonItemOf <variable> <string>: sets the variable to the string as
# JSON text, as dockJsonItemsInto gives items; 1 without jq.
dockJsonItemOf() {
  local dock_jq dock_text
  dockJqInto dock_jq || return 1
  # shellcheck disable=SC2016 # jq's variable, not the shell's
  dock_text=$("$dock_jq" -n -r --arg item "$2" '$item | tojson') || return 1
  printf -v "$1" '%s' "$dock_text"
}

# dockJsonListOf <variable> [<item>...]: sets the variable to the JSON array
# (one line) of the items, each the JSON text of a string as
# dockJsonItemsInto gives them.
dockJsonListOf() {
  local dock_jq dock_text
  dockJqInto dock_jq || return 1
  if (($# > 1)); then
    dock_text=$(printf '%s\n' "${@:2}" | "$dock_jq" -c -s 'map(strings)') || return 1
  else
    dock_text="[]"
  fi
  printf -v "$1" '%s' "$dock_text"
}

# dockJsonListWithItem <variable> <JSON array> <name> <earlier JSON array>:
# sets the variable to the array with the name added where
# dockListWithItem puts it among the earlier items (an earlier list that is
# no array of strings counts as none); to nothing when the array holds the
# name already. 1 when the array is not a list of strings.
dockJsonListWithItem() {
  local -a dock_now dock_before=()
  local dock_wanted dock_placed
  dockJsonItemsInto dock_now "$2" || return 1
  dockJsonItemOf dock_wanted "$3" || return 1
  if dockItemsHold "$dock_wanted" "${dock_now[@]}"; then
    printf -v "$1" '%s' ""
    return 0
  fi
  dockJsonItemsInto dock_before "$4" || dock_before=()
  dock_placed=$(dockListWithItem "$(dockLinesOf "${dock_now[@]}")" "$dock_wanted" \
    "$(dockLinesOf "${dock_before[@]}")")
  local -a dock_lines
  mapfile -t dock_lines <<<"$dock_placed"
  dockJsonListOf "$1" "${dock_lines[@]}"
}

# dockJsonListWithout <variable> <JSON array> <matcher> <name>: sets the
# variable to the array without the items for which the matcher (a
# function: <item as JSON text> <name as JSON text>) answers 0, every other
# item in its order; to nothing when none matched. 1 when the array is not
# a list of strings.
dockJsonListWithout() {
  local -a dock_items dock_kept=()
  local dock_wanted dock_item dock_dropped=no
  dockJsonItemsInto dock_items "$2" || return 1
  dockJsonItemOf dock_wanted "$4" || return 1
  for dock_item in "${dock_items[@]}"; do
    if "$3" "$dock_item" "$dock_wanted"; then
      dock_dropped=yes
    else
      dock_kept+=("$dock_item")
    fi
  done
  if [[ $dock_dropped == no ]]; then
    printf -v "$1" '%s' ""
    return 0
  fi
  dockJsonListOf "$1" "${dock_kept[@]}"
}

# dockJsonItemIs <item> <name>: the matcher of one whole item (both as JSON
# text).
dockJsonItemIs() {
  [[ $1 == "$2" ]]
}

# dockLinesOf [<item>...]: prints the items one a line; nothing for none.
dockLinesOf() {
  (($# == 0)) || printf '%s\n' "$@"
}
