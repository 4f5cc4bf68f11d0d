# shellcheck shell=bash
#
# The desktop shells' scripting calls, through which the Plasma and Cinnamon
# backends read and change their panels: a value reaches a script only as a
# JSON literal, a script reaches the bus only as GVariant text of a string,
# and an answer comes back percent-encoded and checked before it is read.
#
# Offers (for the backends): dockScriptLiteralOf, dockScriptCall,
#   dockScriptAnswerInto, dockScriptAnswerJsInto, dockScriptProgramInto.
# Needs: dock-lists (dockJqInto); gdbus.

# dockScriptLiteralOf <variable> <JSON>: sets the variable to the JSON value
# as a literal of the shell's JavaScript, which is how a name or a list
# reaches a desktop shell's script: JSON text as jq writes it, with the two
# line separators that older JavaScript does not take in a string escaped.
# Nothing of the value can end the literal. 1 when it is no JSON, or no jq.
dockScriptLiteralOf() {
  local dock_jq dock_text
  dockJqInto dock_jq || return 1
  dock_text=$("$dock_jq" -r 'tojson | gsub("\u2028"; "\\u2028") | gsub("\u2029"; "\\u2029")' <<<"$2" 2>/dev/null) ||
    return 1
  [[ -n $dock_text ]] || return 1
  printf -v "$1" '%s' "$dock_text"
}

# dockScriptCall <variable> <bus name> <object path> <method> <script>:
# calls the desktop shell's method that runs a script, and sets the variable
# to gdbus' text of the reply. The script goes as GVariant text of a string,
# so that gdbus reads no script as a value of another type; 1 when the call
# failed or did not answer within 10 s.
dockScriptCall() {
  local dock_script=${5//\\/\\\\} dock_reply
  dock_script=${dock_script//\'/\\\'}
  dock_reply=$(gdbus call --session --timeout 10 --dest "$2" --object-path "$3" --method "$4" \
    "'$dock_script'" 2>/dev/null) || return 1
  printf -v "$1" '%s' "$dock_reply"
}

# dockScriptAnswerInto <variable> <encoded>: sets the variable to the text
# that a script's answer (korvelAnswer in the scripts) carries percent-encoded:
# only letters, digits and - _ . ~ % pass gdbus' quoting unchanged, so a
# script answers in those. 1 for anything else.
dockScriptAnswerInto() {
  [[ $2 =~ ^([A-Za-z0-9._~-]|%[0-9A-Fa-f]{2})*$ ]] || return 1
  printf -v "$1" '%b' "${2//%/\\x}"
}

# dockScriptAnswerJsInto <variable>: sets the variable to the JavaScript of
# korvelAnswer(value) (dock.d/answer.js): the value as JSON, percent-encoded,
# as dockScriptAnswerInto reads it back. 1 when it cannot be read.
dockScriptAnswerJsInto() {
  dockScriptProgramInto "$1" answer
}

# dockScriptProgramInto <variable> <name>: sets the variable to the text of
# the shells' script dock.d/<name>.js, which ships beside the library (in the
# checkout, beside the modules' directory); 1 when it is no file that can be
# read. The install reads the library from the unpacked archive and then
# moves the archive's application directory, the library's with it, into
# the home by a rename where it can (InstallMove): from then on the scripts
# are the installed application's, which are taken only as the user's own
# files.
dockScriptProgramInto() {
  local dock_dir=${BASH_SOURCE[0]%/*} dock_file dock_program
  [[ $dock_dir != "${BASH_SOURCE[0]}" ]] || dock_dir=.
  dock_file=${dock_dir%/extra-funcs.d}/dock.d/$2.js
  if [[ ! -e $dock_file && -n ${APP_DIR-} ]]; then
    dock_file=${HOME}/${APP_DIR}/dock.d/$2.js
    [[ -O $dock_file && ! -L $dock_file ]] || return 1
  fi
  [[ -f $dock_file ]] || return 1
  dock_program=$(<"$dock_file") || return 1
  printf -v "$1" '%s' "$dock_program"
}
