#!/usr/bin/env bats
# removeMozillaScheme against the fixtures' Firefox profiles, with gojq (as
# the package ships it) and jq.
# shellcheck disable=SC2154 # bats' run sets output, lines and stderr

bats_require_minimum_version 1.5.0

load '../lib/common'
load '../standin-desktop/desktop'
load 'library-helpers'
load 'mozilla-helpers'

setup() {
  library_setup
  mozilla_jq_setup
}

teardown() {
  standin_stop
}

@test "firefox: every profile loses exactly the scheme's member, written compact (gojq and jq)" {
  local impl profile
  for impl in gojq jq; do
    standin_start --root "$BATS_TEST_TMPDIR/$impl" --no-unity --no-compiz
    ln -sf "$(command -v "$impl")" "$JQ_DIR/jq"
    # Firefox writes one line; a spread-out file shows that the result is compact.
    jq . "$FIXTURE_HANDLERS" >"$(classic p9q8r7s6.default)/handlers.json"
    run removeMozillaScheme brenmoor "$JQ_DIR"
    assert_success
    assert_output ""
    for profile in "${CLASSIC_PROFILES[@]}"; do
      assert_scheme_removed "$(classic "$profile")/handlers.json" "$FIXTURE_HANDLERS"
    done
    run jq -c '.schemes | keys' "$(classic "${CLASSIC_PROFILES[0]}")/handlers.json"
    assert_output '["irc","mailto","web+brenmoor"]'
    standin_stop
  done
}

@test "firefox: a file that does not name the scheme is not written at all" {
  standin_start --no-unity --no-compiz
  local handlers
  handlers="$(classic p9q8r7s6.default)/handlers.json"
  # Spread out, with web+brenmoor but not brenmoor: a rewrite would show.
  jq 'del(.schemes.brenmoor)' "$FIXTURE_HANDLERS" >"$BATS_TEST_TMPDIR/without.json"
  cp -p "$BATS_TEST_TMPDIR/without.json" "$handlers"
  touch -d '2020-01-01' "$handlers"
  local before
  before=$(stat -c '%i %Y' "$handlers")
  removeMozillaScheme brenmoor "$JQ_DIR"
  assert_untouched "$handlers" "$BATS_TEST_TMPDIR/without.json"
  assert_equal "$(stat -c '%i %Y' "$handlers")" "$before"
}

@test "firefox: the scheme is data to jq, never part of its program" {
  standin_start --no-unity --no-compiz
  local handlers
  handlers="$(classic p9q8r7s6.default)/handlers.json"
  jq -c '.schemes["a\"b"] = {"action": 4}' "$FIXTURE_HANDLERS" >"$handlers"
  cp "$handlers" "$BATS_TEST_TMPDIR/before.json"

  local scheme
  for scheme in 'brenmoor"]) | .schemes = {} | del(.x["' 'mailto"' '"] | halt_error("x'; do
    run removeMozillaScheme "$scheme" "$JQ_DIR"
    assert_success
    run jq -n --slurpfile now "$handlers" --slurpfile was "$BATS_TEST_TMPDIR/before.json" '$now == $was'
    assert_output true
  done
  # A name with a quote is removed like any other.
  removeMozillaScheme 'a"b' "$JQ_DIR"
  run jq -c '.schemes | keys' "$handlers"
  assert_output '["brenmoor","irc","mailto","web+brenmoor"]'
}

@test "firefox: a file that is not JSON stays exactly as it was, nothing beside it, and the next profile is still done" {
  standin_start --no-unity --no-compiz
  local bad good dir
  bad="$(classic "${CLASSIC_PROFILES[0]}")/handlers.json"
  good="$(classic "${CLASSIC_PROFILES[1]}")/handlers.json"
  printf '{"schemes":{"brenmoor":{}},' >"$bad"
  chmod 0600 "$bad"
  cp -p "$bad" "$BATS_TEST_TMPDIR/bad.json"
  dir=$(ls -A --full-time "${bad%/*}")
  run --separate-stderr removeMozillaScheme brenmoor "$JQ_DIR"
  assert_failure 1
  assert_output ""
  # One line that names the file, not jq's own complaint.
  assert_equal "$stderr" "Korvel's uninstall left the brenmoor: handler in $bad: it is not a JSON object Firefox could read"
  assert_untouched "$bad" "$BATS_TEST_TMPDIR/bad.json"
  assert_equal "$(ls -A --full-time "${bad%/*}")" "$dir"
  assert_scheme_removed "$good" "$FIXTURE_HANDLERS"
}

@test "firefox: an empty handlers.json stays empty; no jq leaves every file as it was with nothing beside it" {
  standin_start --no-unity --no-compiz
  local empty
  empty="$(classic "${CLASSIC_PROFILES[0]}")/handlers.json"
  : >"$empty"
  run removeMozillaScheme brenmoor "$JQ_DIR"
  assert_success
  assert [ -f "$empty" ] && assert [ ! -s "$empty" ]
  assert_equal "$(ls -A "${empty%/*}")" handlers.json

  local other
  other="$(classic "${CLASSIC_PROFILES[1]}")/handlers.json"
  cp "$FIXTURE_HANDLERS" "$other"
  run --separate-stderr removeMozillaScheme brenmoor "$BATS_TEST_TMPDIR/no such dir"
  assert_failure 1
  grep -qxF "Korvel's uninstall left the brenmoor: handler in $other: the uninstall's jq is missing" <<<"$stderr"
  assert_untouched "$other"
  assert_equal "$(ls -A "${other%/*}")" handlers.json
}

@test "firefox: a linked handlers.json is edited where it points and stays a link; the mode stays" {
  standin_start --no-unity --no-compiz
  umask 022
  local profile target mode
  # A dotfile manager's link, relative and through a second link.
  profile=$(classic p9q8r7s6.default)
  target="$BATS_TEST_TMPDIR/dotfiles/firefox handlers.json"
  mkdir -p "${target%/*}"
  cp "$FIXTURE_HANDLERS" "$target"
  chmod 0640 "$target"
  ln -s "../dotfiles/firefox handlers.json" "$BATS_TEST_TMPDIR/desktop/hop.json"
  ln -sf "../../../../hop.json" "$profile/handlers.json"
  assert_equal "$(readlink -f "$profile/handlers.json")" "$target"
  # Firefox writes its handler file with mode 0600.
  for mode in 600 640 444; do
    chmod "$mode" "$(classic k3x9d2lf.default-release)/handlers.json"
    cp "$FIXTURE_HANDLERS" "$target"
    run removeMozillaScheme brenmoor "$JQ_DIR"
    assert_success
    assert [ -L "$profile/handlers.json" ]
    assert [ -L "$BATS_TEST_TMPDIR/desktop/hop.json" ]
    assert_scheme_removed "$target" "$FIXTURE_HANDLERS"
    assert_equal "$(stat -c %a "$target")" 640
    assert_equal "$(stat -c %a "$(classic k3x9d2lf.default-release)/handlers.json")" "$mode"
    assert_equal "$(ls -A "${target%/*}")" "firefox handlers.json"
    assert_equal "$(ls -A "$profile")" handlers.json
    cp -f --remove-destination "$FIXTURE_HANDLERS" "$(classic k3x9d2lf.default-release)/handlers.json"
  done
}

@test "firefox: no profiles.ini, or a profile without handlers.json, is passed over" {
  standin_start --no-unity --no-compiz --no-firefox
  local loose="$HOME/.mozilla/firefox/loose.default"
  mkdir -p "$loose"
  cp "$FIXTURE_HANDLERS" "$loose/"
  run removeMozillaScheme brenmoor "$JQ_DIR"
  assert_success
  assert_untouched "$loose/handlers.json"

  standin_firefox_place classic
  rm "$(classic p9q8r7s6.default)/handlers.json"
  run removeMozillaScheme brenmoor "$JQ_DIR"
  assert_success
  assert_equal "$(ls -A "$(classic p9q8r7s6.default)")" ""
  assert_scheme_removed "$(classic k3x9d2lf.default-release)/handlers.json" "$FIXTURE_HANDLERS"
}

@test "firefox: only lines that begin with a non-empty Path= name a profile" {
  standin_start --no-unity --no-compiz --no-firefox
  local firefox="$HOME/.mozilla/firefox" dir
  local -a ignored=(" Path=lead" "path=lower" "PATH=upper" "#Path=comment" "XPath=prefix" "Path =blank")
  mkdir -p "$firefox/real one" "$firefox/last"
  {
    printf '[Profile0]\nPath=\n'
    printf '%s\n' "${ignored[@]}"
    printf 'Path=real one\n'
    printf 'Path=last' # no line feed at the end of the file
  } >"$firefox/profiles.ini"
  # "Path=" taken as a profile would mean the Firefox directory itself.
  cp "$FIXTURE_HANDLERS" "$firefox/handlers.json"
  for dir in lead lower upper comment prefix blank "real one" last; do
    mkdir -p "$firefox/$dir"
    cp "$FIXTURE_HANDLERS" "$firefox/$dir/handlers.json"
  done

  run removeMozillaScheme brenmoor "$JQ_DIR"
  assert_success
  assert_untouched "$firefox/handlers.json"
  for dir in lead lower upper comment prefix blank; do
    assert_untouched "$firefox/$dir/handlers.json"
  done
  assert_scheme_removed "$firefox/real one/handlers.json" "$FIXTURE_HANDLERS"
  assert_scheme_removed "$firefox/last/handlers.json" "$FIXTURE_HANDLERS"
}

@test "firefox: profiles in the XDG place, alone and next to the classic place, are cleaned" {
  local firefox profile
  for firefox in xdg both; do
    standin_start --root "$BATS_TEST_TMPDIR/$firefox" --no-unity --no-compiz --firefox "$firefox"
    run removeMozillaScheme brenmoor "$JQ_DIR"
    assert_success
    for profile in "${XDG_PROFILES[@]}"; do
      assert_scheme_removed "$(xdg "$profile")/handlers.json" "$FIXTURE_HANDLERS"
    done
    if [[ "$firefox" == both ]]; then
      for profile in "${CLASSIC_PROFILES[@]}"; do
        assert_scheme_removed "$(classic "$profile")/handlers.json" "$FIXTURE_HANDLERS"
      done
    fi
    standin_stop
  done
  # XDG_CONFIG_HOME unset: the place is $HOME/.config.
  standin_start --root "$BATS_TEST_TMPDIR/default" --no-unity --no-compiz --firefox xdg
  unset XDG_CONFIG_HOME
  removeMozillaScheme brenmoor "$JQ_DIR"
  assert_scheme_removed "$HOME/.config/mozilla/firefox/wrngvdsb.default/handlers.json" "$FIXTURE_HANDLERS"
}

@test "firefox: the snap's and the Flatpak's profiles are cleaned, each place alone" {
  local place profile
  local -a dirs
  for place in snap flatpak flatpak-xdg; do
    standin_start --root "$BATS_TEST_TMPDIR/$place" --no-unity --no-compiz --firefox "$place"
    mapfile -t dirs < <(standin_firefox_profile_dirs)
    assert_equal "${#dirs[@]}" 3
    [[ ${dirs[0]} == "$(standin_firefox_dir "$place")"/* ]]
    run removeMozillaScheme brenmoor "$JQ_DIR"
    assert_success
    for profile in "${dirs[@]}"; do
      assert_scheme_removed "$profile/handlers.json" "$FIXTURE_HANDLERS"
    done
    standin_stop
  done
}

@test "firefox: a section with IsRelative=0 names its profile by the absolute Path, before or after that line" {
  standin_start --no-unity --no-compiz --no-firefox
  cd "$BATS_TEST_TMPDIR"
  local firefox="$HOME/.mozilla/firefox" dir
  local one="$BATS_TEST_TMPDIR/Elsewhere/work.profile" two="$BATS_TEST_TMPDIR/Other Place/b [2]"
  # Firefox's own section for -CreateProfile "work DIR", then others.
  mkdir -p "$firefox"
  sed "s|^Path=.*|Path=$one|" "$KORVEL_SOURCE_DIR/tests/standin-desktop/fixtures/firefox/absolute/profiles.ini" >"$firefox/profiles.ini"
  printf '%s\n' "[Profile1]" "Path=$two" "IsRelative=0" "" "[Profile2]" "IsRelative=1" "Path=rel.default" \
    "" "[Profile3]" "IsRelative=0" "Path=not/absolute" >>"$firefox/profiles.ini"
  # What joining the absolute paths to the Firefox directory would name.
  for dir in "$one" "$two" "$firefox/rel.default" "$firefox$one" "$firefox$two" "$firefox/not/absolute" "$PWD/not/absolute"; do
    mkdir -p "$dir"
    cp "$FIXTURE_HANDLERS" "$dir/handlers.json"
  done
  run removeMozillaScheme brenmoor "$JQ_DIR"
  assert_success
  for dir in "$one" "$two" "$firefox/rel.default"; do
    assert_scheme_removed "$dir/handlers.json" "$FIXTURE_HANDLERS"
  done
  for dir in "$firefox$one" "$firefox$two" "$firefox/not/absolute" "$PWD/not/absolute"; do
    assert_untouched "$dir/handlers.json"
  done
}
