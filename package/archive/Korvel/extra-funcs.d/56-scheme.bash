# shellcheck shell=bash
#
# The URL scheme (brenmoor:): the menu entry made its handler, and the
# uninstall's taking it back: its lines out of the MIME lists, and its
# handler out of every Firefox profile (62-mozilla edits their files). The
# library reads this module, and the uninstall too (the package ships it
# joined into both; package/stage), so that the lines go also without its
# library.
#
# Offers: SchemeInstall, SchemeWait, SchemeUndo, SchemeRemove,
#   SchemeFirefoxRemove.
# Globals: the package identity.
# Needs: desktop (DesktopToolRun), jobs (JobInterruptible, JobStart,
#   JobWait), menu entry
#   (MenuEntryExecArgumentInto), mime lists (MimeListDrop), mozilla
#   (removeMozillaScheme); xdg-mime.

# SchemeInstall <variable>: starts making the menu entry the handler of the
# scheme, once the entry is there, in the background (the job scheme), so
# that xdg-mime's two runs go beside the pin; SchemeWait takes the outcome.
# 0: a failure is only known then.
SchemeInstall() {
  JobStart scheme schemeRegister
}

# SchemeUndo: waits for SchemeInstall's job, if it runs, so that the
# uninstaller a failed install runs finds what xdg-mime wrote, and nothing
# is written after it.
SchemeUndo() {
  JobWait scheme || :
}

# SchemeWait <variable>: waits for SchemeInstall's job. Users join meetings
# through brenmoor: links: without the handler the install has not done its
# job; 1 then, with the variable set to what failed.
SchemeWait() {
  JobWait scheme && return 0
  printf -v "$1" '%s' "could not make Korvel the handler of ${X_SCHEME_HANDLER}: links"
  return 1
}

# schemeRegister: makes the menu entry the handler of the application's URL
# scheme and asks xdg-mime back, as a browser's lookup would: 1 unless it
# answers with the entry. xdg-mime before 1.2 takes the first blank-separated
# word of Exec= for the program and answers nothing when that is no program:
# with a home that Exec= has to quote, the association it wrote is looked
# for in its list instead, where GIO, and browsers through it, read it.
schemeRegister() {
  local answer program="${HOME}/${APP_DIR}/${APP_NAME_SHORT}" written
  JobInterruptible DesktopToolRun xdg-mime default "$DESKTOP_FILE" "x-scheme-handler/${X_SCHEME_HANDLER}"
  answer=$(xdg-mime query default "x-scheme-handler/${X_SCHEME_HANDLER}" 2>/dev/null)
  [[ $answer != "$DESKTOP_FILE" ]] || return 0
  MenuEntryExecArgumentInto written "$program"
  [[ $written != "$program" ]] && schemeDefaultListed "${XDG_CONFIG_HOME:-${HOME}/.config}/mimeapps.list"
}

# schemeDefaultListed <mimeapps.list>: 0 when the list's [Default Applications]
# group makes the entry the scheme's first choice.
schemeDefaultListed() {
  local line group="" key="x-scheme-handler/${X_SCHEME_HANDLER}="
  [[ -f $1 ]] || return 1
  while IFS= read -r line || [[ -n $line ]]; do
    if [[ $line == "["* ]]; then
      group=$line
    elif [[ $group == "[Default Applications]" && $line == "$key"* ]]; then
      line=${line#"$key"}
      [[ ${line%%;*} == "$DESKTOP_FILE" ]]
      return
    fi
  done <"$1"
  return 1
}

# SchemeRemove: takes DESKTOP_FILE out of the scheme's lines
# (x-scheme-handler/brenmoor=) of every MIME association list there is
# (MimeListDrop): another application's item stays, and a line left with
# none goes. xdg-mime since 1.1.2 writes its defaults to the config
# directory's mimeapps.list, so that list is cleared too. A list that is a
# symbolic link (dotfile managers keep them so) is edited where it points
# and stays a link. One that cannot be read or rewritten is named in one
# line and stays as it is, the others still lose the item; 1 then, as for a
# Firefox profile that keeps the handler (SchemeFirefoxRemove).
SchemeRemove() {
  local MIME_LISTS_DIR="${XDG_DATA_HOME:-${HOME}/.local/share}/applications" list status=0
  for list in "${MIME_LISTS_DIR}/defaults.list" "${MIME_LISTS_DIR}/mimeapps.list" \
    "${MIME_LISTS_DIR}/mimeinfo.cache" "${XDG_CONFIG_HOME:-${HOME}/.config}/mimeapps.list"; do
    MimeListDrop "$list" "$DESKTOP_FILE" "x-scheme-handler/${X_SCHEME_HANDLER}" && continue
    printf "Korvel's uninstall left the %s: handler in %s: it could not be rewritten\n" \
      "$X_SCHEME_HANDLER" "$list" >&2
    status=1
  done
  return "$status"
}

# SchemeFirefoxRemove: takes the scheme's handler out of every Firefox
# profile (removeMozillaScheme), with the jq the installation carries. 1
# when a profile keeps it, named in one line: its links would still lead to
# an application that is gone.
SchemeFirefoxRemove() {
  removeMozillaScheme "${X_SCHEME_HANDLER}" "${HOME}/${APP_DIR}"
}
