#!/usr/bin/env bats
# CompizSettingsFix in the test desktop against the real gsettings: the
# option in each listed profile.
# shellcheck disable=SC2154 # bats' run sets output, lines and stderr

bats_require_minimum_version 1.5.0

load '../lib/common'
load '../standin-desktop/desktop'
load 'library-helpers'

setup() {
  library_setup
}

teardown() {
  standin_stop
}

@test "compiz: the option goes off once in each listed profile, at that profile's own path" {
  # Names with quotes, commas and backslashes, which gsettings prints in
  # double quotes or escaped, each name its own profile.
  local -a cases=("Work Desk" "Default|unity|Work Desk" "it's|a, b|say \"hi\"|back\\slash")
  local case i=0 name
  local -a profiles expected
  for case in "${cases[@]}"; do
    i=$((i + 1))
    standin_start --root "$BATS_TEST_TMPDIR/compiz$i" --no-unity --no-firefox
    IFS='|' read -r -a profiles <<<"$case"
    standin_set_compiz_profiles "${profiles[@]}"
    record_gsettings
    # Called directly, not through run, so that a change of IFS would show.
    IFS=$':\n'
    CompizSettingsFix >"$BATS_TEST_TMPDIR/out" 2>&1
    local ifs_after=$IFS
    IFS=$' \t\n'
    assert_equal "$ifs_after" $':\n'
    assert_equal "$(cat "$BATS_TEST_TMPDIR/out")" ""

    expected=("get|org.compiz|existing-profiles")
    for name in "${profiles[@]}"; do
      expected+=("set|org.compiz.core:/org/compiz/profiles/$name/plugins/core/|ignore-hints-when-maximized|false")
    done
    assert_equal "$(cat "$GSETTINGS_CALLS")" "$(printf '%s\n' "${expected[@]}")"
    unset -f gsettings
    for name in "${profiles[@]}"; do
      run standin_compiz_value "$name"
      assert_output false
    done
    # A profile that is not listed keeps its value.
    run standin_compiz_value Spare
    assert_output true
    standin_stop
  done
}

@test "compiz: an empty profile list or a missing schema changes nothing" {
  standin_start --no-unity --no-firefox
  standin_set_compiz_profiles
  record_gsettings
  run CompizSettingsFix
  assert_success
  assert_output ""
  assert_equal "$(cat "$GSETTINGS_CALLS")" "get|org.compiz|existing-profiles"
  unset -f gsettings
  local keyfile="$XDG_CONFIG_HOME/glib-2.0/settings/keyfile"
  run grep -c ignore-hints "$keyfile"
  assert_output 0

  standin_stop
  standin_start --root "$BATS_TEST_TMPDIR/none" --no-compiz --no-unity --no-firefox
  record_gsettings
  run CompizSettingsFix
  assert_success
  assert_output ""
  assert_equal "$(cat "$GSETTINGS_CALLS")" "get|org.compiz|existing-profiles"
}
