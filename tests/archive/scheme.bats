#!/usr/bin/env bats
# The scheme's lines taken out of the MIME lists (SchemeRemove) where a list
# cannot be rewritten. The registration and the lists' main paths (other
# handlers kept, links followed, a list without the line untouched) are
# install.bats' and uninstall.bats'; the editor itself is mime-lists.bats'.
# shellcheck disable=SC2154 # bats' run sets output, lines and stderr
# shellcheck source-path=SCRIPTDIR

bats_require_minimum_version 1.5.0

load '../lib/common'
load 'library-helpers'

setup() {
  T=$(readlink -f -- "$BATS_TEST_TMPDIR")
  export HOME=$T/home XDG_DATA_HOME=$T/home/.local/share XDG_CONFIG_HOME=$T/home/.config
  mkdir -p -- "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME"
  library_setup
  identity_read
}

teardown() {
  chmod -R u+rwX "$T" 2>/dev/null || :
}

@test "SchemeRemove: a list that cannot be rewritten is named in one line and stays, status 1; the others still lose Korvel's item" {
  local apps=$XDG_DATA_HOME/applications locked list
  local -a lists=("$apps/defaults.list" "$apps/mimeapps.list" "$apps/mimeinfo.cache" "$XDG_CONFIG_HOME/mimeapps.list")
  local before after expected_stderr
  before=$(printf '%s\n' "[Default Applications]" "x-scheme-handler/brenmoor=Korvel.desktop;Other.desktop;" "text/plain=Korvel.desktop;")
  after=$(printf '%s\n' "[Default Applications]" "x-scheme-handler/brenmoor=Other.desktop;" "text/plain=Korvel.desktop;")
  for locked in "$apps" "$XDG_CONFIG_HOME"; do
    expected_stderr=""
    for list in "${lists[@]}"; do
      printf '%s\n' "$before" >"$list"
      [[ ${list%/*} != "$locked" ]] ||
        expected_stderr+="Korvel's uninstall left the brenmoor: handler in $list: it could not be rewritten"$'\n'
    done
    chmod 0555 -- "$locked"
    run --separate-stderr SchemeRemove
    chmod 0755 -- "$locked"
    assert_failure 1
    assert_equal "$stderr" "${expected_stderr%$'\n'}"
    for list in "${lists[@]}"; do
      if [[ ${list%/*} == "$locked" ]]; then
        assert_equal "$list: $(cat -- "$list")" "$list: $before"
      else
        assert_equal "$list: $(cat -- "$list")" "$list: $after"
      fi
    done
  done
}
