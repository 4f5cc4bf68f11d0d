# shellcheck shell=bash
#
# The menu entry: its template filled in, the desktop's places recorded
# before it is registered, registered, and removed again by the uninstall.
# The library reads this module, and the uninstall too (the package ships it
# joined into both; package/stage), so that the entry goes also without its
# library.
#
# Offers: setVars, MenuEntryExecArgumentInto, MenuEntryCheck, MenuEntryRecord,
#   MenuEntryInstall, MenuEntryRemove.
# Globals: INSTALL_DIR (the unpacked archive), the package identity.
# Needs: desktop (DesktopStateRecord, DesktopDatabaseRefresh,
#   DesktopMenusReload, DesktopToolRun), jobs (JobInterruptible), ownership
#   (OwnershipEntryIsKorvels), common (HomePath, XdgToolHandles);
#   xdg-desktop-menu, cp, mkdir, rm.

# setVars <file>...: fills in the placeholders _HOME_, _APP_NAME_SHORT_,
# _APP_NAME_STRING_, _APP_DIR_, _DESKTOP_ICON_ and _X_SCHEME_HANDLER_ (the menu
# entry declares the scheme it handles), the first occurrence of each
# per line, in place. The values are spliced in by plain concatenation, so a
# home directory holding "&", "\", "/" or "|" arrives exactly as it is, then
# written the way the desktop entry format reads them back: in Exec=, every
# argument of the template that takes a value becomes one quoted command-line
# argument (MenuEntryExecArgumentInto); in every other key, the value's
# backslashes are escaped (desktop entry strings know "\s", "\n", "\t", "\r"
# and "\\"). So a home with blanks, quotes, "$", "%" or "\" still starts the
# application from the menu and from links, and runs it in Path=.
setVars() {
  local file line out last had_lf
  for file in "$@"; do
    [[ -e $file ]] || continue
    out=""
    had_lf=1
    while true; do
      if ! IFS= read -r line; then
        [[ -n $line ]] || break
        had_lf=0
      fi
      if [[ $line == Exec=* ]]; then
        menuEntryExecInto line "${line#Exec=}"
        line="Exec=${line}"
      else
        menuEntryFillInto line "$line" string
      fi
      out+=$line$'\n'
      ((had_lf)) || break
    done <"$file"
    if ((!had_lf)); then
      last=${out%$'\n'}
      out=$last
    fi
    printf '%s' "$out" >"$file"
  done
}

# menuEntryFillInto <variable> <text> <raw|string>: sets the variable to the text
# with the first occurrence of each placeholder replaced by its variable's
# value (one that is empty leaves its placeholder), as it is (raw) or escaped
# as a desktop entry string.
menuEntryFillInto() {
  local text=$2 name placeholder value bs=\\
  local -a names=(HOME APP_NAME_SHORT APP_NAME_STRING APP_DIR DESKTOP_ICON X_SCHEME_HANDLER)
  for name in "${names[@]}"; do
    value=${!name}
    [[ -n $value ]] || continue
    placeholder="_${name}_"
    [[ $text == *"$placeholder"* ]] || continue
    [[ $3 == raw ]] || value=${value//"$bs"/"$bs$bs"}
    text=${text%%"$placeholder"*}${value}${text#*"$placeholder"}
  done
  printf -v "$1" '%s' "$text"
}

# menuEntryExecInto <variable> <Exec value of the template>: sets the variable to
# the Exec value filled in. The template's arguments are separated by single
# blanks; those that hold a placeholder become whole arguments, field codes
# such as %u stay as they are.
menuEntryExecInto() {
  local rest=$2 word filled exec=""
  while [[ -n $rest ]]; do
    word=${rest%%" "*}
    rest=${rest#"$word"}
    rest=${rest#" "}
    menuEntryFillInto filled "$word" raw
    [[ $filled == "$word" ]] || MenuEntryExecArgumentInto filled "$filled"
    exec+=${exec:+ }$filled
  done
  printf -v "$1" '%s' "$exec"
}

# MenuEntryExecArgumentInto <variable> <argument>: sets the variable to the
# argument as the desktop entry format wants it in Exec=: "%" doubled (a
# single one starts a field code); when it holds a reserved character (a
# blank, a quote, a backslash, > < ~ | & ; $ * ? # ( ) or a backquote), in
# double quotes with \ " ` and $ escaped by a backslash; then, since Exec= is
# a string value too, every backslash doubled.
MenuEntryExecArgumentInto() {
  local arg=$2 bs=\\ c
  arg=${arg//"%"/"%%"}
  if [[ $arg == *[$' \t\n'\"\'\\\>\<\~\|\&\;\$\*\?\#\(\)\`]* ]]; then
    for c in "$bs" '"' '`' '$'; do
      arg=${arg//"$c"/"$bs$c"}
    done
    arg="\"${arg}\""
  fi
  printf -v "$1" '%s' "${arg//"$bs"/"$bs$bs"}"
}

# MenuEntryCheck <variable>: 1, with the variable set to the reason, when
# the applications directory holds a Korvel.desktop that Korvel did not write
# (OwnershipEntryIsKorvels), and the install ends with nothing changed:
# registering Korvel would replace the user's entry, and the uninstall delete
# it. Under another name the entry would not be the one the docks, the
# scheme's lists and earlier installations name.
MenuEntryCheck() {
  local entry="${XDG_DATA_HOME:-${HOME}/.local/share}/applications/${DESKTOP_FILE}"
  OwnershipEntryIsKorvels "$entry" "${APP_DIR}/${APP_NAME_SHORT}" && return 0
  printf -v "$1" '%s' "$(HomePath "$entry") is not Korvel's menu entry: move it away, then run the installer again"
  return 1
}

# MenuEntryRecord: records what the desktop's places for the menu entry and
# the scheme hold before they are registered, so that the uninstall can
# tell what this install made there, in the archive's root, from where it
# goes into the application directory with it (copyApplication), listed in
# its log right after the log itself: a copy cut short leaves it listed, and
# the walk takes it late, so that an uninstall run again after a stop still
# has it. 0 when recorded. Best effort: without it the uninstall leaves
# those places be and only takes Korvel's entries out of the lists.
MenuEntryRecord() {
  DesktopStateRecord "${INSTALL_DIR}/${DESKTOP_FILE}" "${INSTALL_DIR}/${DESKTOP_RECORD}"
}

# MenuEntryInstall <variable>: the menu entry, only once the application is
# copied, since it starts it. Users start Korvel from the menu: without the
# entry the install has not done its job; 1 then, with the variable set to
# what failed. The user's entries' cache is rebuilt either way
# (DesktopDatabaseRefresh); once the entry is written, the running menu is
# made to read it (DesktopMenusReload): on a fresh account Cinnamon's would
# not show the entry before its restart.
MenuEntryInstall() {
  local status=0
  menuEntryRegister || status=1
  DesktopDatabaseRefresh
  if ((status == 0)); then
    DesktopMenusReload
    return 0
  fi
  printf -v "$1" '%s' \
    "could not add Korvel to the applications menu in $(HomePath "${XDG_DATA_HOME:-${HOME}/.local/share}/applications")"
  return 1
}

# menuEntryRegister: adds the menu entry through xdg-desktop-menu and makes
# sure it is in the user's applications directory. xdg-desktop-menu adds
# none, and says nothing, when the home's path holds a blank; the entry then
# goes there directly, as xdg-desktop-menu would have put it. Where a path it
# would use is one it cannot handle (XdgToolHandles), it is not run at all,
# and the entry goes there directly too. 1 when there is none in the end (a
# directory that cannot be written).
menuEntryRegister() {
  local entry="${INSTALL_DIR}/${DESKTOP_FILE}" dir installed
  dir="${XDG_DATA_HOME:-${HOME}/.local/share}/applications"
  installed="${dir}/${DESKTOP_FILE}"
  if XdgToolHandles "$entry" "$HOME" "${XDG_DATA_HOME:-}" "${XDG_CONFIG_HOME:-}" "${TMPDIR:-}"; then
    JobInterruptible DesktopToolRun xdg-desktop-menu install --novendor "$entry"
  fi
  if [[ ! -f $installed || $(<"$installed") != "$(<"$entry")" ]]; then
    mkdir -p -- "$dir" && cp -- "$entry" "$installed" || return 1
  fi
  return 0
}

# MenuEntryRemove: removes the menu entry through xdg-desktop-menu,
# and then itself where that left it: xdg-desktop-menu touches nothing when
# the home's path holds a blank, and install then put the entry in place
# directly.
MenuEntryRemove() {
  local entry="${XDG_DATA_HOME:-${HOME}/.local/share}/applications/${DESKTOP_FILE}"
  # An entry of that name that Korvel did not write is the user's.
  if ! OwnershipEntryIsKorvels "$entry" "${APP_DIR}/${APP_NAME_SHORT}"; then
    printf "Korvel's uninstall left %s: it is not Korvel's menu entry\n" "$entry" >&2
    return 0
  fi
  # Where xdg-desktop-menu would take a path apart (see XdgToolHandles), the
  # install did not run it either, and nothing of it is there to undo.
  if XdgToolHandles "$HOME" "${XDG_DATA_HOME:-}" "${XDG_CONFIG_HOME:-}" "${TMPDIR:-}"; then
    if declare -F DesktopToolRun >/dev/null; then
      DesktopToolRun xdg-desktop-menu uninstall "${DESKTOP_FILE}"
    else
      xdg-desktop-menu uninstall "${DESKTOP_FILE}"
    fi
  fi
  if [[ -e "$entry" || -L "$entry" ]]; then
    rm -f -- "$entry"
  fi
}
