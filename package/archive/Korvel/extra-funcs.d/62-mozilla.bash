# shellcheck shell=bash
#
# Firefox: the scheme's handler in every profile's handlers.json.
#
# Offers: removeMozillaScheme.
# Needs: common, places (placesMozillaRoots), remove (removeSay); the jq that the installation carries, mv.

# removeMozillaScheme <scheme> <jq-directory>: removes the scheme's entry from
# handlers.json of every Firefox profile, wherever a Firefox build keeps them.
# A profile that keeps the scheme is named in one line on standard error,
# and the status is 1: its links would still lead to an application that is
# gone.
removeMozillaScheme() {
  local scheme=${1:-} jq=${2:-}/jq root profile status=0
  local -a mozilla_roots=()
  placesMozillaRoots mozilla_roots
  for root in "${mozilla_roots[@]}"; do
    [[ -f "$root/firefox/profiles.ini" ]] || continue
    while IFS= read -r profile; do
      mozillaHandlersDropScheme "$profile/handlers.json" "$scheme" "$jq" || status=1
    done < <(mozillaProfileDirs "$root/firefox")
  done
  return "$status"
}

# mozillaProfileDirs <firefox-dir>: prints the directory of every profile that
# its profiles.ini names, one a line (the file is read a line at a time, so no
# path in it holds a line feed). A line "Path=..." names a profile relative to
# the Firefox directory, unless its section says IsRelative=0: then the path
# is absolute, as Firefox writes it for a profile made in a folder of the
# user's choosing. Such a path that is not absolute names nothing we can find.
mozillaProfileDirs() {
  local firefox=$1 line section=0 i
  local -a paths=() sections=() absolute=()
  while IFS= read -r line || [[ -n "$line" ]]; do
    case $line in
      \[*) section=$((section + 1)) ;;
      IsRelative=0) absolute[section]=1 ;;
      Path=?*)
        paths+=("${line#Path=}")
        sections+=("$section")
        ;;
    esac
  done <"$firefox/profiles.ini"
  for i in "${!paths[@]}"; do
    if [[ -z "${absolute[sections[i]]:-}" ]]; then
      printf '%s\n' "$firefox/${paths[i]}"
    elif [[ "${paths[i]}" == /* ]]; then
      printf '%s\n' "${paths[i]}"
    fi
  done
  return 0
}

# mozillaHandlersDropScheme <handlers.json> <scheme> <jq>: removes the scheme's
# member of "schemes" from one handler file. A link is edited where it points
# and stays a link, and the file keeps its mode and owner. The new content is
# written to a fresh temporary file beside the file and renamed over it in one
# step, so Firefox never reads half a file; when that fails (no JSON object,
# no jq, a file or directory that cannot be written) the file stays exactly
# as it was, the temporary file goes, and one line names the file and why
# (the tool's own complaint would not say which file): status 1.
mozillaHandlersDropScheme() {
  local handlers=$1 scheme=$2 jq=$3 file=$1
  [[ -e "$handlers" ]] || return 0
  [[ ! -L "$handlers" ]] || FullPathInto file "$handlers"
  [[ -f "$file" ]] || return 0
  # What an uninstall killed while it rewrote the file left beside it.
  TempFilesBesideSweep "$file"
  # A file that does not name the scheme has no member to remove: it is
  # left as it is, and no process is started for it. Only for a name of a
  # URL scheme's own characters, which JSON writes as they are; any other
  # goes to jq.
  local content=""
  if [[ ! -r "$file" ]]; then
    mozillaKept "$handlers" "$scheme" "it could not be read"
    return 1
  fi
  if [[ $scheme =~ ^[A-Za-z0-9.+-]+$ ]]; then
    IFS= read -r -d '' content <"$file" || :
    [[ $content == *"\"$scheme\""* ]] || return 0
  fi
  if [[ ! -x $jq ]]; then
    mozillaKept "$handlers" "$scheme" "the uninstall's jq is missing"
    return 1
  fi
  # In a subshell of its own, whose EXIT trap removes the temporary file when
  # an interrupt (Ctrl-C, SIGTERM, SIGHUP) ends it half-way: nothing else
  # would ever remove it. The caller's traps stay as they are.
  (
    tmp=""
    trap '[[ -z $tmp ]] || rm -f -- "$tmp"' EXIT
    if ! TempFileBeside tmp "$file" 2>/dev/null; then
      mozillaKept "$handlers" "$scheme" "its directory is not writable"
      exit 1
    fi
    # The scheme goes to jq as data, so no scheme name can change what the
    # program does. The temporary file is this user's already: only another
    # owner's file needs chown.
    # shellcheck disable=SC2016 # $scheme is jq's variable, not the shell's
    if ! "$jq" -c --arg scheme "$scheme" 'del(.schemes[$scheme])' <"$file" >|"$tmp" 2>/dev/null; then
      mozillaKept "$handlers" "$scheme" "it is not a JSON object Firefox could read"
      exit 1
    fi
    if ! { chmod --reference="$file" -- "$tmp" &&
      { [[ -O $file ]] || chown --reference="$file" -- "$tmp"; } &&
      mv -f -- "$tmp" "$file"; } 2>/dev/null; then
      mozillaKept "$handlers" "$scheme" "it could not be rewritten"
      exit 1
    fi
    tmp=""
  )
}

# mozillaKept <handlers.json> <scheme> <reason>: the one line that names a
# profile whose handler file still holds the scheme; unsaid after RemoveQuiet.
mozillaKept() {
  removeSay "Korvel's uninstall left the %s: handler in %s: %s\n" "$2" "$1" "$3"
}
