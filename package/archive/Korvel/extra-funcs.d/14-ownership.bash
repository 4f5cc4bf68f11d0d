# shellcheck shell=bash
#
# Whose home, whose places, whose files: install and uninstall serve the user
# who runs them, in that user's home, and change only what Korvel made there.
# Every place they write into, and each directory on the way to it from the
# home, must be the user's own or root's and writable by nobody else (the
# rule ssh applies to ~/.ssh); a link counts as where it leads. A ~/Korvel is
# Korvel's only with an install log of Korvel's own making, and a menu entry
# Korvel.desktop only when it starts ~/Korvel/Korvel. The library reads this
# module, and the uninstall too (the package ships it joined into both;
# package/stage), so that its checks hold also without its library.
#
# Offers: OwnershipServesUser, OwnershipPlacesProblem, OwnershipAppDirProblem,
#   OwnershipLogIsKorvels, OwnershipUninstallerIsKorvels,
#   OwnershipEntryIsKorvels.
# Globals: none.
# Needs: places (placesXdgBaseDirInto, placesMozillaRoots, PlacesBrowserHostDirs); readlink,
#   stat, id, getent, head, find, wc.

# OwnershipServesUser: 0 when the script serves the user that runs it: not
# root (effective uid 0), whose tools write for the whole system and whose
# files in a user's home that user could no longer change, and a HOME that
# is a directory of this user's.
OwnershipServesUser() {
  ((EUID != 0)) && [[ -n ${HOME-} && -d $HOME && -O $HOME ]]
}

# ownershipPlaces <array variable> <application directory> <settings
# directory>: sets the array to every place in the home that an install or
# an uninstall writes into or removes from: the two directories, the menu
# entry's and the MIME lists' directories and the lists edited in place, the
# icons', fonts', menus' and caches' directories, the settings store, and the
# browsers' places.
ownershipPlaces() {
  local -n ownership_places_of=$1
  local home=${HOME%/} data config cache root
  local -a roots=() hosts=()
  placesXdgBaseDirInto data XDG_DATA_HOME "$home/.local/share"
  placesXdgBaseDirInto config XDG_CONFIG_HOME "$home/.config"
  placesXdgBaseDirInto cache XDG_CACHE_HOME "$home/.cache"
  placesMozillaRoots roots
  PlacesBrowserHostDirs hosts
  ownership_places_of=("$2" "$3"
    "$data/applications" "$data/applications/defaults.list"
    "$data/applications/mimeapps.list" "$data/applications/mimeinfo.cache"
    "$config/mimeapps.list" "$config/menus/applications-merged"
    "$config/menus/gnome-applications-merged" "$config/menus/kde-applications-merged"
    "$data/icons/hicolor" "$home/.icons" "$home/.fonts" "$cache/fontconfig"
    "$config/dconf" "$home/.gnome/apps" "$home/.mozilla/plugins" "${hosts[@]}")
  for root in "${roots[@]}"; do
    ownership_places_of+=("$root/firefox")
  done
}

# ownershipShown <variable> <path> <canonical home>: sets the variable to the
# path as the user is told it: below the home (as HOME names it, or as it
# really is) as "~/...".
ownershipShown() {
  local ownership_shown=$2 home=${HOME%/}
  if [[ $ownership_shown == "$home" || $ownership_shown == "$3" ]]; then
    ownership_shown=\~
  elif [[ $ownership_shown == "$home"/* ]]; then
    ownership_shown=\~/${ownership_shown#"$home"/}
  elif [[ $3 != / && $ownership_shown == "$3"/* ]]; then
    ownership_shown=\~/${ownership_shown#"$3"/}
  fi
  printf -v "$1" '%s' "$ownership_shown"
}

# ownershipGroupIsUsers <gid>: 0 when the group holds this user alone: it is
# the user's primary group or lists the user, and no other account is in it,
# by the list or as its primary group (a private group of the user's).
ownershipGroupIsUsers() {
  local gid=$1 user primary entry name account account_gid in=no
  local -a members=()
  user=$(id -un) && primary=$(id -g) || return 1
  entry=$(getent group "$gid") || return 1
  IFS=, read -r -a members <<<"${entry##*:}"
  [[ $gid != "$primary" ]] || in=yes
  for name in "${members[@]}"; do
    [[ $name == "$user" ]] || return 1
    in=yes
  done
  [[ $in == yes ]] || return 1
  while IFS=: read -r account _ _ account_gid _; do
    [[ $account_gid != "$gid" || $account == "$user" ]] || return 1
  done < <(getent passwd)
  return 0
}

# ownershipWhatIsWrong <variable> <uid> <gid> <octal mode>: 0 when a
# directory or file of that owner and mode is safe for this user to write
# into; else sets the variable to what is wrong with it, and fails. The
# sticky bit makes no place safe: another user may still put a link there.
ownershipWhatIsWrong() {
  local ownership_what="" name
  if [[ $2 != "$EUID" && $2 != 0 ]]; then
    name=$(getent passwd "$2") && name=${name%%:*} || name="uid $2"
    ownership_what="belongs to another user ($name)"
  elif (((8#$4 & 8#002) != 0)); then
    ownership_what="is writable by every user"
  elif (((8#$4 & 8#020) != 0)) && ! ownershipGroupIsUsers "$3"; then
    name=$(getent group "$3") && name=${name%%:*} || name="gid $3"
    ownership_what="is writable by the group $name, which holds other users too"
  else
    return 0
  fi
  printf -v "$1" '%s' "$ownership_what"
  return 1
}

# OwnershipPlacesProblem <variable> <application directory> <settings
# directory>: 0 when every place the scripts write into is safe
# (ownershipPlaces): the place, where it is there, and each directory on the
# way to it from the home, each link on the way followed and what it leads to
# taken the same way, is the user's own or root's and writable by nobody else;
# outside the home every directory up from the root counts. Places that are
# not there yet are made later with the user's own modes. Else sets the
# variable to one line naming the place and what is wrong, and fails. One
# readlink and one stat for the whole.
OwnershipPlacesProblem() {
  local home real_home place rest prefix i path canon shown where what
  local uid gid mode entry
  local -a places=() prefixes=() prefix_place=() canons=() paths=() path_place=()
  local -A seen=() facts=() real=()
  home=${HOME%/}
  real_home=$(readlink -f -- "$HOME") || real_home=$home
  [[ -n $real_home ]] || real_home=/
  ownershipPlaces places "$2" "$3"
  # Every step of each place's path as it is written, from the home down,
  # or from the root for a place outside it.
  for place in "${places[@]}"; do
    if [[ $place == "$home"/* ]]; then
      prefix=$home
      rest=${place#"$home"/}
    else
      prefix=""
      rest=${place#/}
    fi
    while true; do
      if [[ -z ${seen["w$prefix"]-} ]]; then
        seen["w$prefix"]=1
        prefixes+=("${prefix:-/}")
        prefix_place+=("$place")
      fi
      [[ -n $rest ]] || break
      prefix+=/${rest%%/*}
      [[ $rest == */* ]] && rest=${rest#*/} || rest=""
    done
  done
  # Where each step really is, and every directory from the home (or the
  # root) down to there.
  mapfile -d '' -t canons < <(readlink -z -m -- "${prefixes[@]}" 2>/dev/null)
  # readlink gives nothing for a path it cannot follow (a directory on the
  # way that cannot be searched): then each alone, such a one as it is.
  if ((${#canons[@]} != ${#prefixes[@]})); then
    canons=()
    for prefix in "${prefixes[@]}"; do
      canon=$(readlink -m -- "$prefix" 2>/dev/null; echo .)
      canon=${canon%$'\n.'}
      [[ $canon != . && -n $canon ]] || canon=$prefix
      canons+=("$canon")
    done
  fi
  for i in "${!canons[@]}"; do
    canon=${canons[i]}
    real[${prefixes[i]}]=$canon
    if [[ $canon == "$real_home" || $canon == "$real_home"/* ]]; then
      path=$real_home
      rest=${canon#"$real_home"}
    else
      path=""
      rest=$canon
    fi
    rest=${rest#/}
    while true; do
      if [[ -z ${seen["c${path:-/}"]-} ]]; then
        seen["c${path:-/}"]=1
        paths+=("${path:-/}")
        path_place+=("${prefix_place[i]}")
      fi
      [[ -n $rest ]] || break
      path+=/${rest%%/*}
      [[ $rest == */* ]] && rest=${rest#*/} || rest=""
    done
  done
  # A path that is not there is not listed.
  while IFS= read -r -d '' entry; do
    read -r uid gid mode _ <<<"$entry"
    facts[${entry#* * * }]="$uid $gid $mode"
  done < <(stat --printf '%u %g %a %n\0' -- "${paths[@]}" 2>/dev/null)
  for i in "${!paths[@]}"; do
    path=${paths[i]}
    [[ -n ${facts[$path]-} ]] || continue
    read -r uid gid mode <<<"${facts[$path]}"
    ownershipWhatIsWrong what "$uid" "$gid" "$mode" && continue
    ownershipShown shown "${path_place[i]}" "$real_home"
    ownershipShown where "$path" "$real_home"
    canon=${real[${path_place[i]}]-}
    if [[ $where == "$shown" ]]; then
      printf -v "$1" '%s %s' "$shown" "$what"
    elif [[ -n $canon && $canon != "${path_place[i]}" ]]; then
      ownershipShown canon "$canon" "$real_home"
      printf -v "$1" '%s leads to %s, and %s %s' "$shown" "$canon" "$where" "$what"
    else
      printf -v "$1" '%s is not safe: %s %s' "$shown" "$where" "$what"
    fi
    return 1
  done
  return 0
}

# OwnershipLogIsKorvels <directory>: 0 when the directory's install.log is
# one that an install wrote: a regular file whose first line names the log
# itself, or the directory and then the log, as InstallInit starts every
# log (or the directory alone: an install cut short between the two lines).
# The directory they name is this one, or one of the same name elsewhere
# (the home moved or restored under another path).
OwnershipLogIsKorvels() {
  local dir=${1%/} log real first="" second="" named
  log=$dir/install.log
  [[ -f $log && ! -L $log ]] || return 1
  real=$(readlink -f -- "$dir") || return 1
  { IFS= read -r first || :; IFS= read -r second || :; } <"$log" 2>/dev/null
  if [[ $first == /*/install.log ]]; then
    named=${first%/install.log}
  elif [[ $first == /* && ($second == "$first/install.log" || -z $second && $(wc -l <"$log") == 1) ]]; then
    named=$first
  else
    return 1
  fi
  [[ $named == "$real" || ${named##*/} == "${dir##*/}" || ${named##*/} == "${real##*/}" ]]
}

# OwnershipUninstallerIsKorvels <file>: 0 when the file is Korvel's
# uninstaller: a regular file whose head says so, as every release's does.
OwnershipUninstallerIsKorvels() {
  [[ -f $1 && ! -L $1 ]] &&
    head -n 5 -- "$1" 2>/dev/null | grep -qF -e '# Removes the installed Korvel application for the current user'
}

# OwnershipAppDirProblem <variable> <application directory> [<name>...]: 0
# when nothing is at the application directory's place, or a directory that
# Korvel made: one with an install log of Korvel's (OwnershipLogIsKorvels),
# or one without a log that holds nothing but regular files of the names
# given (what an uninstall walk cut short after the log leaves), or nothing
# at all (an install or an uninstall cut short). Else sets the variable to
# one line that names it and says what to do, and fails: nothing in it is
# the installer's to run, walk or replace.
OwnershipAppDirProblem() {
  local dir=${2%/} shown entry name foreign=no
  local -a entries=()
  if [[ -d $dir ]]; then
    OwnershipLogIsKorvels "$dir" && return 0
    if [[ ! -e $dir/install.log && ! -L $dir/install.log && -r $dir ]]; then
      mapfile -d '' -t entries < <(find "$dir" -mindepth 1 -maxdepth 1 -printf '%P\0' 2>/dev/null)
      for entry in "${entries[@]}"; do
        foreign=yes
        for name in "${@:3}"; do
          if [[ $entry == "$name" && -f $dir/$entry && ! -L $dir/$entry ]]; then
            foreign=no
          fi
        done
        [[ $foreign == no ]] || break
      done
      [[ $foreign == yes ]] || return 0
    fi
  elif [[ ! -e $dir && ! -L $dir ]]; then
    return 0
  fi
  shown=$dir
  [[ $shown != "${HOME%/}"/* ]] || shown=\~/${shown#"${HOME%/}"/}
  printf -v "$1" '%s is not an installation of Korvel (no install log of Korvel'"'"'s): move it away, then run the installer again' "$shown"
  return 1
}

# OwnershipEntryIsKorvels <menu entry> <program below the home>: 0 when
# nothing is at the entry's place, or an entry that Korvel's install wrote: a
# regular file whose Exec= starts that program (Korvel/Korvel) in a home,
# this one or the one it was written in before the home moved.
OwnershipEntryIsKorvels() {
  local line exec=""
  [[ -e $1 || -L $1 ]] || return 0
  [[ -f $1 && ! -L $1 ]] || return 1
  while IFS= read -r line || [[ -n $line ]]; do
    if [[ $line == Exec=* ]]; then
      exec=${line#Exec=}
      break
    fi
  done <"$1"
  exec=${exec#\"}
  [[ $exec == /* ]] || return 1
  exec=${exec#*/"$2"}
  [[ $exec == "" || $exec == [\"[:space:]]* ]]
}
