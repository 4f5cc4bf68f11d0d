#!/usr/bin/env bats
# Every shell file of the project, shipped or run (the package's scripts and
# library, setup, test and sandbox, CI, benchmarks, test helpers and suites),
# passes `shellcheck -x` without a finding of severity warning or above.
# Which files those are follows from a rule, so that new ones are checked too.
# shellcheck disable=SC2154 # bats' run sets status, output and lines

load '../lib/common'
load '../lib/readable-copy'

# shell_files <dir>: prints, relative to <dir>, every file below it that is
# shell: named *.sh, *.bash or *.bats, or whose first line is a #! line for
# sh, bash or bats, or tells shellcheck its shell (`# shellcheck shell=`).
# .git and the build trees (directories at the top that hold a CMakeCache.txt)
# are passed over: nothing there is the project's own.
shell_files() {
  local dir=$1 tree file first
  local -a prune=(-name .git)
  while IFS= read -r tree; do
    prune+=(-o -path "./$tree")
  done < <(build_trees_in "$dir")
  (
    cd -- "$dir" || exit 1
    find . \( "${prune[@]}" \) -prune -o -type f -print | sed 's|^\./||' | LC_ALL=C sort |
      while IFS= read -r file; do
        case $file in
          *.sh | *.bash | *.bats) printf '%s\n' "$file" && continue ;;
        esac
        IFS= read -r first <"$file" || true
        if [[ $first =~ ^#!.*[/\ ](sh|bash|bats)([[:space:]]|$) || $first == "# shellcheck shell="* ]]; then
          printf '%s\n' "$file"
        fi
      done
  )
}

@test "every shell file passes shellcheck -x at severity warning" {
  local -a files=()
  mapfile -t files < <(shell_files "$KORVEL_SOURCE_DIR")
  ((${#files[@]} > 0)) || fail "no shell files found in $KORVEL_SOURCE_DIR"
  # From the top, where the `source=` directives start.
  cd -- "$KORVEL_SOURCE_DIR"
  run shellcheck -x --severity=warning -- "${files[@]}"
  assert_success
}

@test "shell files are found by name, #! line and directive; .git, build trees and other languages are not" {
  local dir=$BATS_TEST_TMPDIR/tree
  mkdir -p -- "$dir/.ci" "$dir/lib" "$dir/tests" "$dir/.git/hooks" "$dir/build" "$dir/tools"
  printf '#!/bin/bash\n' >"$dir/.ci/run"
  printf '#!/bin/sh\n' >"$dir/tools/posix"
  printf '#!/usr/bin/env bash\n' >"$dir/tools/env-bash"
  printf '#!/usr/bin/env bats\n' >"$dir/tests/no-extension"
  printf 'load x\n' >"$dir/tests/suite.bats"
  printf 'f() { :; }\n' >"$dir/lib/helper.bash"
  printf 'echo\n' >"$dir/tools/plain.sh"
  printf '# shellcheck shell=bash\n' >"$dir/lib/library"
  printf '#!/usr/bin/python3\n' >"$dir/tools/python"
  printf '#!/bin/bashful\n' >"$dir/tools/not-bash"
  printf 'bash is great\n' >"$dir/README"
  : >"$dir/tools/empty"
  printf '#!/bin/sh\n' >"$dir/.git/hooks/pre-commit"
  printf 'cache\n' >"$dir/build/CMakeCache.txt"
  printf '#!/bin/bash\n' >"$dir/build/generated"

  run shell_files "$dir"

  assert_success
  assert_output "$(printf '%s\n' .ci/run lib/helper.bash lib/library tests/no-extension tests/suite.bats \
    tools/env-bash tools/plain.sh tools/posix)"
}
