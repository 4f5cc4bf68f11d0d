# shellcheck shell=bash
#
# Common helpers of every module: canonical paths that keep every character
# of a name, a new file beside a file, the XDG base directories as their rules
# define them, and lists of strings as gsettings prints them.
#
# Offers: FullPath, FullPathInto, HomePath, TempFileBeside, TempFilesBesideSweep,
#   XdgBaseDirsDropRelative,
#   XdgToolHandles, GsettingsStringsRead, DirEntriesInto.
# Needs: readlink.

# FullPath <path>: prints the canonical form of the path (absolute, links
# followed, no "." or ".." or repeated slashes) and a line feed; an empty line
# when there is none. Status always 0.
FullPath() {
  readlink -f -- "${1-}" || echo
}

# HomePath <path>: prints the path with the home directory written as "~",
# as the user knows it.
HomePath() {
  local path=$1
  [[ $path != "${HOME%/}"/* ]] || path=\~/${path#"${HOME%/}"/}
  printf '%s\n' "$path"
}

# FullPathInto <variable> <path>: sets the variable to the path's canonical
# form as FullPath prints it, without the line feed that ends it; empty when
# there is none. A directory the shell can enter and leave again takes no
# process: the shell changes into it, every link resolved, and back, its
# working directory and OLDPWD as they were ("-" would name OLDPWD to cd).
# For any other path the substitution keeps a "." behind FullPath's output,
# so that only that line feed goes and any a name ends with stays.
FullPathInto() {
  local fullpath_of_path fullpath_here=$PWD fullpath_before=${OLDPWD-}
  if [[ ${2-} != - && -d ${2-} && -x ${2-} && -d $fullpath_here && -x $fullpath_here ]] &&
    CDPATH='' builtin cd -P -- "$2" 2>/dev/null; then
    fullpath_of_path=$PWD
    CDPATH='' builtin cd -- "$fullpath_here" 2>/dev/null && OLDPWD=$fullpath_before
    printf -v "$1" '%s' "$fullpath_of_path"
    return 0
  fi
  fullpath_of_path=$(FullPath "$2"; echo .)
  printf -v "$1" '%s' "${fullpath_of_path%$'\n.'}"
}

# TempFileBeside <variable> <file>: makes a new, empty file of this user
# beside the file, under a name no other file has (made with noclobber's
# exclusive create, as mktemp makes one, without starting a process), and
# sets the variable to its path: the file's name, ".korvel-", the process id
# and a random number, by which TempFilesBesideSweep knows it. 1, the
# variable untouched, when none can be made there.
TempFileBeside() {
  local - temp_name
  set -C
  for _ in 1 2 3 4 5 6 7 8; do
    temp_name=$2.korvel-$BASHPID-$RANDOM
    if { : >"$temp_name"; } 2>/dev/null; then
      printf -v "$1" '%s' "$temp_name"
      return 0
    fi
  done
  return 1
}

# TempFilesBesideSweep <file>: removes the files that TempFileBeside made
# beside the file and that never took its place, as a process killed
# half-way leaves them: this user's regular files (no links) of that name
# whose process no longer runs. Nothing where /proc cannot tell.
TempFilesBesideSweep() {
  local sweep_temp sweep_pid
  [[ -e /proc/self ]] || return 0
  for sweep_temp in "$1".korvel-*-*; do
    sweep_pid=${sweep_temp##*.korvel-}
    [[ $sweep_pid =~ ^([0-9]+)-[0-9]+$ ]] || continue
    sweep_pid=${BASH_REMATCH[1]}
    [[ -f $sweep_temp && ! -L $sweep_temp && -O $sweep_temp && ! -e /proc/$sweep_pid ]] || continue
    rm -f -- "$sweep_temp"
  done
  return 0
}

# The base-directory rules make every path in these variables absolute: one
# that is not is invalid and ignored, and the default applies. Followed as it
# is, a relative one puts the menu entry, icons and settings below whatever
# directory the script was started in.

# XdgBaseDirsDropRelative: unsets each XDG base-directory variable that holds
# a relative path, and takes the relative entries out of XDG_DATA_DIRS and
# XDG_CONFIG_DIRS (unsetting a list left empty), for the calling script and
# every tool it starts: they all fall back to the defaults then.
XdgBaseDirsDropRelative() {
  local name rest entry kept
  for name in XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_STATE_HOME XDG_RUNTIME_DIR; do
    [[ -z ${!name-} || ${!name} == /* ]] || unset "$name"
  done
  for name in XDG_DATA_DIRS XDG_CONFIG_DIRS; do
    [[ -n ${!name-} ]] || continue
    rest=${!name}:
    kept=""
    while [[ -n $rest ]]; do
      entry=${rest%%:*}
      rest=${rest#*:}
      [[ $entry != /* ]] || kept+=${kept:+:}$entry
    done
    if [[ -z $kept ]]; then
      unset "$name"
    elif [[ $kept != "${!name}" ]]; then
      printf -v "$name" '%s' "$kept"
    fi
  done
  return 0
}

# XdgToolHandles <path>...: 0 when xdg-utils can be given these paths.
# xdg-desktop-menu passes the paths it builds from them unquoted to mkdir, touch and cp,
# and through eval: a blank splits one into several, whose relative parts
# land in the working directory (".config/menus", ".gnome/apps") and whose
# first part is made as a directory of its own; a quote, "$", ";", "&" or "|"
# becomes shell syntax, a "*", "?" or "[" a pattern. xdg-icon-resource's
# forceupdate and xdg-mime's query take such paths apart too.
XdgToolHandles() {
  local path
  for path in "$@"; do
    [[ $path != *[$' \t\n'\"\'\\\$\`\;\&\|\<\>\(\)\*\?\[\]\{\}]* ]] || return 1
  done
  return 0
}


# GsettingsStringsRead <array variable> <list>: sets the array to the items of
# a list of strings in GVariant's text form, each exactly as printed (quotes and
# escapes included, which keeps a line feed in a name escaped). Fails on
# anything else. Read without a process, as everything here that only looks
# at a list: the uninstall's steps share the processors.
GsettingsStringsRead() {
  local -n gsettings_items=$1
  local rest=$2
  # An item in single quotes, or in double quotes when it holds a single
  # quote; a backslash escapes the character after it. Then ", " or the end.
  local item_form="^('([^'\\]|\\\\.)*'|\"([^\"\\]|\\\\.)*\")(, |]\$)"
  gsettings_items=()
  if [[ "$rest" == "@as []" || "$rest" == "[]" ]]; then
    return 0
  fi
  [[ "$rest" == \[*\] ]] || return 1
  rest=${rest#\[}
  while [[ -n "$rest" ]]; do
    [[ "$rest" =~ $item_form ]] || return 1
    gsettings_items+=("${BASH_REMATCH[1]}")
    rest=${rest:${#BASH_REMATCH[0]}}
  done
  return 0
}

# DirEntriesInto <array variable> <directory>: sets the array to the paths of
# the directory's entries but "." and "..", hidden ones included, sorted by
# the locale's collation as `ls -A` sorts them: the shell's own pattern
# expansion, without a process. The caller's glob options come back as they
# were. A caller's GLOBIGNORE would hide entries from the expansion, so the
# callers list the directory another way then.
DirEntriesInto() {
  local -n dir_entries=$1
  local - null=-u dot=-u fail=-u
  shopt -q nullglob && null=-s
  shopt -q dotglob && dot=-s
  shopt -q failglob && fail=-s
  set +f
  shopt -s nullglob dotglob
  shopt -u failglob
  # shellcheck disable=SC2034 # the caller's array, by its name
  dir_entries=("${2%/}"/*)
  shopt "$null" nullglob
  shopt "$dot" dotglob
  shopt "$fail" failglob
}
