# shellcheck shell=bash
#
# The URL scheme (brenmoor:): the menu entry made its handler, and the
# handler's lines taken out of the MIME lists again by the uninstall. The
# library reads this module, and the uninstall too (the package ships it
# joined into both; package/stage), so that the lines go also without its
# library.
#
# Offers: registerScheme, UninstallRemoveSchemeAssociation.
# Globals: the package identity; MIME_LISTS_DIR, which the uninstall sets.
# Needs: desktop (DesktopToolRun), jobs (JobInterruptible), menu entry
#   (desktopExecArgumentInto); xdg-mime, sed.

# registerScheme: makes the menu entry the handler of the application's URL
# scheme and asks xdg-mime back, as a browser's lookup would: 1 unless it
# answers with the entry. xdg-mime before 1.2 takes the first blank-separated
# word of Exec= for the program and answers nothing when that is no program:
# with a home that Exec= has to quote, the association it wrote is looked
# for in its list instead, where GIO, and browsers through it, read it.
registerScheme() {
  local answer program="${HOME}/${APP_DIR}/${APP_NAME_SHORT}" written
  JobInterruptible DesktopToolRun xdg-mime default "$DESKTOP_FILE" "x-scheme-handler/${X_SCHEME_HANDLER}"
  answer=$(xdg-mime query default "x-scheme-handler/${X_SCHEME_HANDLER}" 2>/dev/null)
  [[ $answer != "$DESKTOP_FILE" ]] || return 0
  desktopExecArgumentInto written "$program"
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

# UninstallRemoveSchemeAssociation: deletes the lines that make DESKTOP_FILE
# the handler of the scheme from every MIME association list that exists.
# xdg-mime since 1.1.2 writes its defaults to the config directory's
# mimeapps.list, so that list is cleared too. A list that is a symbolic link
# (dotfile managers keep them so) is edited where it points and stays a link.
UninstallRemoveSchemeAssociation() {
  local list
  local -a lists=(
    "${MIME_LISTS_DIR}/defaults.list"
    "${MIME_LISTS_DIR}/mimeapps.list"
    "${MIME_LISTS_DIR}/mimeinfo.cache"
    "${XDG_CONFIG_HOME:-${HOME}/.config}/mimeapps.list"
  )
  # In the scheme's own lines only, the item DESKTOP_FILE goes from the
  # ";"-separated list, another application's item stays, and a line left
  # with no item goes: a ";" is put before the first item so that every item
  # stands between ";" and ";" or the line's end.
  local entry=${DESKTOP_FILE//./\\.}
  local script="\\|^x-scheme-handler/${X_SCHEME_HANDLER}=|{ s/=/=;/; :a; s/;${entry}(;|\$)/\\1/; ta; s/=;/=/; /=\$/d; }"
  local content
  local -a together=()
  for list in "${lists[@]}"; do
    [[ -e "$list" ]] || continue
    # Most lists hold no line of the scheme, and then no sed is started. One
    # that cannot be read goes to sed all the same, which names the failure.
    if [[ -r "$list" ]]; then
      content=""
      IFS= read -r -d '' content <"$list" || :
      [[ $content == *"x-scheme-handler/${X_SCHEME_HANDLER}="* ]] || continue
    fi
    # The lists that lie in MIME_LISTS_DIR itself share one sed, which edits
    # each file by itself. Any other gets its own: sed gives up on all the
    # files after one whose directory it cannot write its copy in.
    if [[ $list == "${MIME_LISTS_DIR}"/* && ! -L $list ]]; then
      together+=("$list")
    else
      sed -i --follow-symlinks -E -e "$script" -- "$list"
    fi
  done
  if ((${#together[@]} > 0)); then
    sed -i -E -e "$script" -- "${together[@]}"
  fi
}
