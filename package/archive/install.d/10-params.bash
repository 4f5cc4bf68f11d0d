# shellcheck shell=bash
#
# The launch arguments: install's own words, and the values of the user's
# LaunchParams.cfg when there are none; the file goes once the application
# runs.
#
# Offers: readWords, readLaunchParamsFile, removeLaunchParamsFile.
# Globals: LAUNCH_ARGS, RESPECT_UNITY_LAUNCHER (set by readWords),
#   LAUNCH_PARAMS_FILE and LAUNCH_PARAMS_ID (the file read, and what it was).
# Needs: common (HomePath, read before the library is); dd, stat.

# The largest LaunchParams.cfg that is read: its six keys take a few hundred
# bytes; anything near this is no launch parameter file.
LAUNCH_PARAMS_MAX_BYTES=65536

# readWords <arg>...: takes the arguments in order, each whole: a blank in
# one never makes two. The argument after "-st" is the invocation token, which
# the launcher takes from the package file's name, where anyone who names a
# download can put anything: it is never an option, and one that could pass
# for more than a token is refused (tokenAccepted) and dropped with its
# "-st". Options act wherever else they stand; every other argument is
# appended to LAUNCH_ARGS unchanged. 1 at the word `help`, which asks for the
# usage text: the words after it are not read.
readWords() {
  local -a args=("$@")
  local i
  for ((i = 0; i < ${#args[@]}; i++)); do
    if [[ ${args[i]} == "-st" ]] && ((i + 1 < ${#args[@]})); then
      i=$((i + 1))
      if tokenAccepted "${args[i]}"; then
        LAUNCH_ARGS+=("-st" "${args[i]}")
      fi
      continue
    fi
    # shellcheck disable=SC2034 # install hands it to the dock's DockInstall
    case ${args[i]} in
      respect-unity-launcher) RESPECT_UNITY_LAUNCHER=1 ;;
      help) return 1 ;;
      *) LAUNCH_ARGS+=("${args[i]}") ;;
    esac
  done
}

# tokenAccepted <token>: 0 for a token the application can take as one; 1,
# named on standard error, for one that begins with "-" (the application
# would read it as an option of its own), holds a blank (it was meant as
# several words) or a control character (a line feed or a terminal's escape).
tokenAccepted() {
  local token=$1 reason
  if [[ $token == -* ]]; then
    reason='it begins with "-"'
  elif [[ $token == *[[:cntrl:]]* ]]; then
    reason="it holds a control character"
  elif [[ $token == *[[:blank:]]* ]]; then
    reason="it holds a blank"
  else
    return 0
  fi
  printf "Korvel's install ignored the invocation token %s: %s\n" "${token@Q}" "$reason" >&2
  return 1
}

# readLaunchParams <file> [<name>]: appends the launch arguments that the keys
# of the launch parameter file give. Values are data: they are only ever cut
# with parameter expansion and handed on as whole arguments, never read by a
# shell. A key never holds "=", so the value is everything after the first
# one: base64 tokens end in "=" padding. A carriage return that ends a line is
# the file's line end (the file may come from Windows), not part of the value.
# A value that begins with "-" would reach the application as an option of
# its own: its key is left out, named on standard error as in <name> (the
# file's path unless given).
readLaunchParams() {
  local file=$1 name=${2:-$1}
  local line rest key value
  local shared_token="" meeting_id="" security_token="" remember_me="" login="" password=""

  # The `|| [[ -n $line ]]` keeps a last line that lacks its line feed.
  while IFS= read -r line || [[ -n $line ]]; do
    line=${line%$'\r'}
    # A comment runs from the first ";" to the end of the line, even inside a value.
    line=${line%%;*}
    # Drop everything from the first "[" to the last "]" behind it (section headers).
    if [[ $line == *"["* ]]; then
      rest=${line#*"["}
      if [[ $rest == *"]"* ]]; then
        line=${line%%"["*}${rest##*"]"}
      fi
    fi
    [[ -n $line ]] || continue
    if [[ $line == *=* ]]; then
      key=${line%%=*}
      value=${line#*=}
    else
      key=$line
      value=$line
    fi
    case $key in
      shared_token) shared_token=$value ;;
      meetingID) meeting_id=$value ;;
      securityToken) security_token=$value ;;
      rememberMe) remember_me=$value ;;
      login) login=$value ;;
      password) password=$value ;;
    esac
  done <"$file"

  launchValueAccepted shared_token "$shared_token" "$name" || shared_token=""
  launchValueAccepted meetingID "$meeting_id" "$name" || meeting_id=""
  launchValueAccepted securityToken "$security_token" "$name" || security_token=""
  if ! launchValueAccepted login "$login" "$name" || ! launchValueAccepted password "$password" "$name"; then
    login=""
  fi
  [[ -z $shared_token ]] || LAUNCH_ARGS+=("-st" "$shared_token")
  [[ -z $meeting_id ]] || LAUNCH_ARGS+=("-j" "$meeting_id")
  [[ -z $security_token ]] || LAUNCH_ARGS+=("-s1" "$security_token")
  [[ -z $remember_me ]] || LAUNCH_ARGS+=("-p")
  if [[ -n $login && -n $password ]]; then
    LAUNCH_ARGS+=("-s" "$login" "$password")
  fi
}

# launchValueAccepted <key> <value> <file name>: 1, named with the key (never
# the value: it may be a password), when the value begins with "-".
launchValueAccepted() {
  [[ $2 == -* ]] || return 0
  printf "Korvel's install ignored %s in %s: its value begins with \"-\"\n" "$1" "$3" >&2
  return 1
}

# readLaunchParamsFile: takes the launch arguments from LaunchParams.cfg in the
# working directory and sets LAUNCH_PARAMS_FILE to it, when no words gave
# any: the file counts only then. It is deleted only once the application has
# started: after a failed install the user retries with the same file.
# The working directory may be a shared one such as /tmp, so the file counts
# only as the user's own regular file (launchParamsText); anything else there
# is named and left alone.
readLaunchParamsFile() {
  local file="${PWD}/LaunchParams.cfg" text
  LAUNCH_PARAMS_FILE=""
  LAUNCH_PARAMS_ID=""
  ((${#LAUNCH_ARGS[@]} == 0)) || return 0
  [[ -e $file || -L $file ]] || return 0
  launchParamsText text "$file" || return 0
  readLaunchParams <(printf '%s' "$text") "$(HomePath "$file")"
  LAUNCH_PARAMS_FILE=$file
}

# launchParamsText <variable> <file>: sets the variable to the file's text
# (NUL bytes dropped) when it is a regular file of this user, not a link, of
# at most LAUNCH_PARAMS_MAX_BYTES; 1, named on standard error, otherwise. The
# type is told without opening the file, and the read neither follows a link
# nor waits (dd's nofollow and nonblock): a FIFO put in its place meanwhile
# can neither hold the install nor get read. A file that is not the same one
# after the read (replaced meanwhile) is not used either. LAUNCH_PARAMS_ID
# keeps its identity, so that only this file is deleted later.
launchParamsText() {
  local file=$2 shown id size owner content
  shown=$(HomePath "$file")
  if [[ -L $file ]]; then
    launchParamsIgnored "$shown" "it is a symbolic link"
    return 1
  fi
  if [[ ! -f $file ]]; then
    launchParamsIgnored "$shown" "it is not a regular file"
    return 1
  fi
  launchParamsIdInto id "$file" || { launchParamsIgnored "$shown" "it cannot be examined"; return 1; }
  owner=${id%% *}
  size=${id#* }
  size=${size%% *}
  if [[ $owner != "$EUID" ]]; then
    launchParamsIgnored "$shown" "it belongs to another user"
    return 1
  fi
  if ((size > LAUNCH_PARAMS_MAX_BYTES)); then
    launchParamsIgnored "$shown" "it is larger than ${LAUNCH_PARAMS_MAX_BYTES} bytes"
    return 1
  fi
  if ! content=$(set -o pipefail
    dd if="$file" iflag=nofollow,nonblock,count_bytes bs=65536 count="$LAUNCH_PARAMS_MAX_BYTES" status=none \
      2>/dev/null | tr -d '\0'); then
    launchParamsIgnored "$shown" "it cannot be read"
    return 1
  fi
  local after
  if ! launchParamsIdInto after "$file" || [[ $after != "$id" || ! -f $file || -L $file ]]; then
    launchParamsIgnored "$shown" "it was replaced while it was read"
    return 1
  fi
  LAUNCH_PARAMS_ID=$id
  printf -v "$1" '%s' "$content"
}

# launchParamsIdInto <variable> <file>: sets the variable to the owner, size,
# device and inode of the file itself (a link is not followed).
launchParamsIdInto() {
  local stat_line
  stat_line=$(stat -c '%u %s %d:%i' -- "$2" 2>/dev/null) || return 1
  printf -v "$1" '%s' "$stat_line"
}

# launchParamsIgnored <file> <reason>: names a launch parameter file that is
# not used.
launchParamsIgnored() {
  printf "Korvel's install ignored %s: %s\n" "$1" "$2" >&2
}

# removeLaunchParamsFile: deletes the launch parameter file that was read,
# once the application runs with its values. One that cannot be removed, or
# is no longer the file that was read, would apply again to the next
# install without words: it is named.
removeLaunchParamsFile() {
  [[ -n $LAUNCH_PARAMS_FILE ]] || return 0
  local id shown
  shown=$(HomePath "$LAUNCH_PARAMS_FILE")
  [[ -e $LAUNCH_PARAMS_FILE || -L $LAUNCH_PARAMS_FILE ]] || return 0
  if ! launchParamsIdInto id "$LAUNCH_PARAMS_FILE" || [[ ${id#* * } != "${LAUNCH_PARAMS_ID#* * }" ]]; then
    printf "Korvel's install left %s in place: it was replaced after it was read; the next install would read it\n" \
      "$shown" >&2
    return 0
  fi
  rm -f -- "$LAUNCH_PARAMS_FILE" 2>/dev/null ||
    printf "Korvel's install could not remove %s: the next install would read it again\n" "$shown" >&2
  return 0
}
