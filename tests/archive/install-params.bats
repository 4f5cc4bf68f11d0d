#!/usr/bin/env bats
# install's words and LaunchParams.cfg (install.d/10-params), each rule
# tried as a table of its function with install read by `source`, against
# real files.
# shellcheck disable=SC2154 # bats' run sets output, lines and status
# shellcheck disable=SC2030,SC2031 # each test runs in a subshell of its own
# shellcheck disable=SC2034 # install's functions read the variables set here
# shellcheck source-path=SCRIPTDIR

load '../lib/common'
load 'steps-helpers'
bats_require_minimum_version 1.5.0

setup() {
  steps_setup
}

# json_args <arg>...: the arguments as a compact JSON array.
json_args() {
  jq -cn '$ARGS.positional' --args -- "$@"
}

@test "readLaunchParams: keys become arguments in table order; values are data" {
  # name, file content, expected arguments as JSON
  # shellcheck disable=SC2016 # the hostile values are literal
  local -a cases=(
    "an empty file" "" '[]'
    "only a login" $'login=me\n' '[]'
    "every key, in reverse order" \
    $'password=pw\nlogin=me\nrememberMe=1\nsecurityToken=sec\nmeetingID=42\nshared_token=tok\n' \
    '["-st","tok","-j","42","-s1","sec","-p","-s","me","pw"]'
    "rememberMe 0" $'rememberMe=0\n' '["-p"]'
    "a bare rememberMe line; an empty value is absent" $'rememberMe\nmeetingID=\n' '["-p"]'
    "= and ; in values, sections, comments" \
    $'[Launch]\n; a comment\nshared_token=a=b=c\nmeetingID=12;34\nsecurityToken=x=\n' \
    '["-st","a=b=c","-j","12","-s1","x="]'
    "base64 padding and values that begin with =" \
    $'shared_token=YWJjZA==\nmeetingID==42\nsecurityToken==\n' \
    '["-st","YWJjZA==","-j","=42","-s1","="]'
    "CRLF line ends: the carriage return ends the line, one inside a value stays" \
    $'[Launch]\r\nshared_token=tok\r\nmeetingID=42\r\nrememberMe=\r\nlogin=me\r\npassword=p\rw\r\n' \
    '["-st","tok","-j","42","-s","me","p\rw"]'
    "a key written twice, the last counts, also when empty" \
    $'shared_token=one\nshared_token=two\nmeetingID=7\nmeetingID=\n' '["-st","two"]'
    "nothing is trimmed, case counts, a last line without a line feed counts" \
    $' shared_token=a\nShared_token=b\nmeetingID =c\nsecurityToken= s p \nrememberMe=[x]1' \
    '["-s1"," s p ","-p"]'
    "a value that begins with - is left out, a login or password with its -s" \
    $'shared_token=-j\nmeetingID=-7\nsecurityToken=ok\nlogin=-me\npassword=pw\n' '["-s1","ok"]'
    "hostile values stay whole and unrun" \
    $'shared_token=$(touch pwned) `touch pwned2`\nmeetingID="q" \'q\' && rm -rf x | y\nlogin=$HOME\\\npassword=* ?\n' \
    '["-st","$(touch pwned) `touch pwned2`","-j","\"q\" '"'q'"' && rm -rf x | y","-s","$HOME\\","* ?"]'
  )
  local i name
  for ((i = 0; i < ${#cases[@]}; i += 3)); do
    name=${cases[i]}
    printf '%s' "${cases[i + 1]}" >LaunchParams.cfg
    LAUNCH_ARGS=()
    readLaunchParams LaunchParams.cfg
    assert_equal "$name: $(json_args "${LAUNCH_ARGS[@]}")" "$name: ${cases[i + 2]}"
  done
  assert [ ! -e pwned ]
  assert [ ! -e pwned2 ]
}

@test "readLaunchParamsFile: the file counts only without launch words, and is named for deletion" {
  printf 'shared_token=from-file\n' >LaunchParams.cfg
  LAUNCH_ARGS=(-st from-words)
  readLaunchParamsFile
  assert_equal "$(json_args "${LAUNCH_ARGS[@]}")" '["-st","from-words"]'
  assert_equal "$LAUNCH_PARAMS_FILE" ""

  LAUNCH_ARGS=()
  readLaunchParamsFile
  assert_equal "$(json_args "${LAUNCH_ARGS[@]}")" '["-st","from-file"]'
  assert_equal "$LAUNCH_PARAMS_FILE" "$T/work/LaunchParams.cfg"

  rm LaunchParams.cfg
  LAUNCH_ARGS=()
  readLaunchParamsFile
  assert_equal "${#LAUNCH_ARGS[@]}" 0
  assert_equal "$LAUNCH_PARAMS_FILE" ""
}

@test "readLaunchParams: a value that begins with - is named by its key, never shown" {
  printf 'meetingID=-j\npassword=-secret\nlogin=me\n' >LaunchParams.cfg
  LAUNCH_ARGS=()
  run --separate-stderr readLaunchParams LaunchParams.cfg shown.cfg
  assert_equal "$stderr" "$(printf '%s\n' "Korvel's install ignored meetingID in shown.cfg: its value begins with \"-\"" \
    "Korvel's install ignored password in shown.cfg: its value begins with \"-\"")"
}

@test "readWords: arguments stay whole; the word after -st is a token, never an option, refused when unsafe" {
  # name, arguments (one per line), launch arguments as JSON, respect?, stderr
  # shellcheck disable=SC2016 # a literal $HOME
  local -a cases=(
    "blanks and patterns stay inside their argument" $'-st\ntok\na b\n*\n$HOME\n' \
    '["-st","tok","a b","*","$HOME"]' 0 ""
    "an empty argument stays" $'x\n\n' '["x",""]' 0 ""
    "option words as tokens are tokens" $'-st\nhelp\n-st\nrespect-unity-launcher\n' \
    '["-st","help","-st","respect-unity-launcher"]' 0 ""
    "options elsewhere act" $'respect-unity-launcher\n-st\ntok\n' '["-st","tok"]' 1 ""
    "a token with blanks is refused, the rest goes on" $'-st\ntok1 -j 666 -s attacker@evil hunter2\nx\n' \
    '["x"]' 0 "Korvel's install ignored the invocation token 'tok1 -j 666 -s attacker@evil hunter2': it holds a blank"
    "a token that begins with -" $'-st\n-j\n' '[]' 0 "Korvel's install ignored the invocation token '-j': it begins with \"-\""
    "a token with a tab" $'-st\na\tb\n' '[]' 0 "Korvel's install ignored the invocation token \$'a\\tb': it holds a control character"
    "a token with an escape" $'-st\na\eb\n' '[]' 0 "Korvel's install ignored the invocation token \$'a\\Eb': it holds a control character"
    "a -st at the end is a word" $'a\n-st\n' '["a","-st"]' 0 ""
  )
  local i
  local -a args
  for ((i = 0; i < ${#cases[@]}; i += 5)); do
    mapfile -t args <<<"${cases[i + 1]%$'\n'}"
    LAUNCH_ARGS=()
    RESPECT_UNITY_LAUNCHER=0
    readWords "${args[@]}" 2>"$T/err"
    assert_equal "${cases[i]}: $(json_args "${LAUNCH_ARGS[@]}") $RESPECT_UNITY_LAUNCHER" \
      "${cases[i]}: ${cases[i + 2]} ${cases[i + 3]}"
    assert_equal "${cases[i]}: $(<"$T/err")" "${cases[i]}: ${cases[i + 4]}"
  done
  # A token of "help" is no word; the word asks for the usage text, which
  # ends the script.
  run readWords -st help
  assert_success
  assert_output ""
  run readWords x help
  assert_failure 1
  assert_output ""
  run main x help
  assert_success
  assert_line --index 0 --partial "Usage:"
}

@test "readLaunchParamsFile: only the user's own regular file of bounded size is read; anything else is named and left" {
  local file=$T/work/LaunchParams.cfg big
  # name, how to make it, reason
  local -a cases=(
    "a link to the user's own file" "printf 'meetingID=1\n' >$T/real; ln -s $T/real $file" "it is a symbolic link"
    "a link to nowhere" "ln -s $T/nowhere $file" "it is a symbolic link"
    "a FIFO" "mkfifo $file" "it is not a regular file"
    "a directory" "mkdir $file" "it is not a regular file"
    "a file that cannot be read" "printf 'meetingID=1\n' >$file; chmod 000 $file" "it cannot be read"
    "a file too large" "head -c 70000 /dev/zero >$file" "it is larger than 65536 bytes"
  )
  local i
  for ((i = 0; i < ${#cases[@]}; i += 3)); do
    rm -rf -- "$file" "$T/real"
    bash -c "${cases[i + 1]}"
    LAUNCH_ARGS=()
    # A FIFO would block a plain read for ever.
    # shellcheck disable=SC2016 # expanded by the inner bash
    timeout 5 bash -c 'source "$1"; readLaunchParamsFile 2>"$2"; printf "%s|%s" "${#LAUNCH_ARGS[@]}" "$LAUNCH_PARAMS_FILE"' \
      _ "$KORVEL_SOURCE_DIR/package/archive/install" "$T/err" >"$T/out" || fail "${cases[i]}: status $?"
    assert_equal "${cases[i]}: $(<"$T/out")" "${cases[i]}: 0|"
    assert_equal "${cases[i]}: $(<"$T/err")" "${cases[i]}: Korvel's install ignored $file: ${cases[i + 2]}"
    assert [ -e "$file" -o -L "$file" ]
  done
  # NUL bytes are dropped, without a word from bash.
  rm -rf -- "$file"
  printf 'meetingID=4\0 2\n' >"$file"
  LAUNCH_ARGS=()
  readLaunchParamsFile 2>"$T/err"
  assert_equal "$(json_args "${LAUNCH_ARGS[@]}")" '["-j","4 2"]'
  assert_equal "$(<"$T/err")" ""
  big=$(printf 'meetingID=5\n'; head -c 65000 /dev/zero | tr '\0' ' ')
  printf '%s' "$big" >"$file"
  LAUNCH_ARGS=()
  readLaunchParamsFile
  assert_equal "$(json_args "${LAUNCH_ARGS[@]}")" '["-j","5"]'
}

@test "removeLaunchParamsFile: the file read goes; one that cannot go, or was replaced, is named" {
  mkdir -p -- "$T/dir"
  printf 'meetingID=1\n' >"$T/dir/LaunchParams.cfg"
  cd "$T/dir"
  LAUNCH_ARGS=()
  readLaunchParamsFile
  chmod 0555 "$T/dir"
  run --separate-stderr removeLaunchParamsFile
  chmod 0755 "$T/dir"
  assert_success
  assert_equal "$stderr" "Korvel's install could not remove $T/dir/LaunchParams.cfg: the next install would read it again"
  assert [ -f "$T/dir/LaunchParams.cfg" ]

  mv "$T/dir/LaunchParams.cfg" "$T/dir/old"
  printf 'meetingID=2\n' >"$T/dir/LaunchParams.cfg"
  run --separate-stderr removeLaunchParamsFile
  assert_equal "$stderr" "Korvel's install left $T/dir/LaunchParams.cfg in place: it was replaced after it was read; the next install would read it"
  assert [ -f "$T/dir/LaunchParams.cfg" ]

  rm "$T/dir/LaunchParams.cfg"
  mv "$T/dir/old" "$T/dir/LaunchParams.cfg"
  run --separate-stderr removeLaunchParamsFile
  assert_equal "$stderr" ""
  assert [ ! -e "$T/dir/LaunchParams.cfg" ]
}
