#!/usr/bin/env bats
# The menu entry's template filled in (setVars), as a table of templates and
# homes against real files. Its registration and removal run in whole
# installs and uninstalls (install.bats, uninstall.bats).
# shellcheck disable=SC2154 # bats' run sets output, lines and status
# shellcheck disable=SC2034 # the library's functions read the variables set here
# shellcheck source-path=SCRIPTDIR

load '../lib/common'
bats_require_minimum_version 1.5.0

setup() {
  T=$(readlink -f -- "$BATS_TEST_TMPDIR")
  export HOME="$T/home" XDG_DATA_HOME="$T/home/.local/share" LC_ALL=C.UTF-8
  mkdir -p -- "$HOME" "$T/work"
  cd "$T/work" || return 1
  # install names the icon; the library holds the rest of the identity.
  # shellcheck source=../../package/archive/install
  source "$KORVEL_SOURCE_DIR/package/archive/install"
  # shellcheck source=../../package/archive/Korvel/extra-funcs
  source "$KORVEL_SOURCE_DIR/package/archive/Korvel/extra-funcs"
}

@test "setVars: the first placeholder of each name per line, values spliced in exactly" {
  # name, template, HOME, expected
  # shellcheck disable=SC2016 # literal $ and backquotes
  local -a cases=(
    "every placeholder" \
    $'Exec=_HOME_/_APP_DIR_/_APP_NAME_SHORT_ %u\nName=_APP_NAME_STRING_\nIcon=_DESKTOP_ICON_\nMimeType=x-scheme-handler/_X_SCHEME_HANDLER_;\n' \
    /home/u \
    $'Exec=/home/u/Korvel/Korvel %u\nName=Korvel\nIcon=Brenmoor\nMimeType=x-scheme-handler/brenmoor;\n'
    "only the first of a name on a line" $'_HOME_ _HOME_\n_HOME_\n' /h $'/h _HOME_\n/h\n'
    "characters special to sed and to patterns, in Exec= one quoted argument" $'Exec=_HOME_/x\n' \
    '/home/a&b\c/d|e*[f]' 'Exec="/home/a&b\\\\c/d|e*[f]/x"'$'\n'
    "Exec=: quotes, \$, a backquote and % escaped, the field code kept" 'Exec=_HOME_/K %u' \
    '/h "q" $v `c` 5%' 'Exec="/h \\"q\\" \\$v \\`c\\` 5%%/K" %u'
    "Exec=: a plain path stays unquoted" 'Exec=_HOME_/K %u' '/home/j.doe-1' 'Exec=/home/j.doe-1/K %u'
    "Path= and other keys: only a backslash is escaped" 'Path=_HOME_/K' '/h\a "b" $c' 'Path=/h\\a "b" $c/K'
    "a last line without a line feed keeps none" $'a\nPath=_HOME_' /h $'a\nPath=/h'
    "blank lines and a carriage return stay" $'\n_HOME_\r\n\n' /h $'\n/h\r\n\n'
  )
  local i
  for ((i = 0; i < ${#cases[@]}; i += 4)); do
    printf '%s' "${cases[i + 1]}" >entry
    HOME=${cases[i + 2]} setVars entry
    assert_equal "${cases[i]}: $(od -c <entry)" "${cases[i]}: $(printf '%s' "${cases[i + 3]}" | od -c)"
  done
  # A file that is not there is passed over.
  setVars missing entry
  assert [ ! -e missing ]
}
