#!/usr/bin/env bats
# The desktop shells' scripts (KDE Plasma, Cinnamon): names as JavaScript
# literals that node reads back, a script's way over the real gdbus and its
# answer, and where the scripts are read.
# shellcheck disable=SC2154 # bats' run sets output, lines and stderr

bats_require_minimum_version 1.5.0

load '../lib/common'
load '../standin-desktop/desktop'
load 'library-helpers'
load 'dock-helpers'

setup() {
  library_setup
}

teardown() {
  standin_stop
}

@test "scripts: a name becomes a JavaScript literal of exactly its text, which nothing in it can end" {
  local name literal
  for name in "${HOSTILE_NAMES[@]}"; do
    dockJsonItemOf literal "$name"
    dockScriptLiteralOf literal "$literal"
    # Spliced into a script between other code, the literal is the name.
    run node -e 'process.stdout.write(eval("var before = 1; (" + process.argv[1] + ");"))' -- "$literal"
    assert_success
    assert_equal "$output" "$name"
    [[ $literal != *[$'\n\r\u2028\u2029']* ]]
  done
  # A list stays a list of exactly its items.
  dockJsonListOf literal "$(jq -n --arg a "${HOSTILE_NAMES[1]}" '$a')" "$(jq -n --arg a "${HOSTILE_NAMES[3]}" '$a')"
  dockScriptLiteralOf literal "$literal"
  run node -e 'process.stdout.write(JSON.stringify(eval("(" + process.argv[1] + ")")))' -- "$literal"
  assert_output "$(jq -c -n --arg a "${HOSTILE_NAMES[1]}" --arg b "${HOSTILE_NAMES[3]}" '[$a, $b]')"
  run dockScriptLiteralOf literal 'not JSON'
  assert_failure
}

@test "scripts: the script reaches the shell byte for byte, and its answer comes back as the JSON it encoded" {
  local name script answer_js encoded reply tries
  standin_start --no-unity --no-firefox
  # A program that owns a name and answers each script with its SHA-256.
  /usr/bin/python3 -m dbusmock org.korvel.test.Shell /Shell org.korvel.test.Shell </dev/null >/dev/null 2>&1 3>&- &
  for ((tries = 0; tries < 100; tries++)); do
    gdbus call --session --dest org.korvel.test.Shell --object-path /Shell \
      --method org.freedesktop.DBus.Mock.AddMethod "''" Run s s \
      "'import hashlib; ret = hashlib.sha256(args[0].encode()).hexdigest()'" >/dev/null 2>&1 && break
    sleep 0.1
  done
  dockScriptAnswerJsInto answer_js
  for name in "${HOSTILE_NAMES[@]}"; do
    script="var name = '$name'; // \\ '\\'' \"(x)\""
    dockScriptCall reply org.korvel.test.Shell /Shell org.korvel.test.Shell.Run "$script"
    assert_equal "$name: $reply" "$name: ('$(printf '%s' "$script" | sha256sum | cut -d' ' -f1)',)"
    # What a script answers, read back.
    encoded=$(node -e "$answer_js"'
      process.stdout.write(korvelAnswer({name: process.argv[1], list: [process.argv[1], "b"]}))' -- "$name")
    dockScriptAnswerInto reply "$encoded"
    assert_equal "$(jq -c . <<<"$reply")" "$(jq -c -n --arg a "$name" '{name: $a, list: [$a, "b"]}')"
  done
  run dockScriptAnswerInto reply "a'b"
  assert_failure
  run dockScriptAnswerInto reply 'a\x41'
  assert_failure
}

@test "scripts: once install has moved the unpacked application directory into the home, the scripts are read there, only as the user's own files" {
  local unpacked=$BATS_TEST_TMPDIR/unpacked/Korvel
  export HOME=$BATS_TEST_TMPDIR/home
  mkdir -p -- "$unpacked" "$HOME"
  cp -R -- "$KORVEL_SOURCE_DIR/package/archive/Korvel/extra-funcs" "$KORVEL_SOURCE_DIR/package/archive/Korvel/extra-funcs.d" \
    "$KORVEL_SOURCE_DIR/package/archive/Korvel/dock.d" "$unpacked/"
  # shellcheck disable=SC2016 # the library's own variables
  local script='source "$1/extra-funcs" && APP_DIR=Korvel && mv -T -- "$1" "$HOME/Korvel" &&
    dockScriptProgramInto program plasma && printf "%s" "$program"'
  run bash -c "$script" _ "$unpacked"
  assert_success
  assert_output "$(cat -- "$KORVEL_SOURCE_DIR/package/archive/Korvel/dock.d/plasma.js")"

  rm -rf -- "$HOME/Korvel"
  mkdir -p -- "$unpacked"
  cp -R -- "$KORVEL_SOURCE_DIR/package/archive/Korvel/extra-funcs" "$KORVEL_SOURCE_DIR/package/archive/Korvel/extra-funcs.d" \
    "$KORVEL_SOURCE_DIR/package/archive/Korvel/dock.d" "$unpacked/"
  mv -- "$unpacked/dock.d/plasma.js" "$BATS_TEST_TMPDIR/plasma.js"
  ln -s -- "$BATS_TEST_TMPDIR/plasma.js" "$unpacked/dock.d/plasma.js"
  run bash -c "$script" _ "$unpacked"
  assert_failure
}
