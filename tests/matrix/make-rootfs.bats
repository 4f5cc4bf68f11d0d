#!/usr/bin/env bats
# The root file system builder of the distribution matrix, in the parts that
# need no mirror: which mirror it reads from apt's sources, when it reuses its
# cache, and that it reports itself skipped, never passed, without a mirror.
# shellcheck disable=SC2154 # bats' run sets status, output and lines

load '../lib/common'

setup() {
  MAKE_ROOTFS=$KORVEL_SOURCE_DIR/tests/matrix/make-rootfs
  APT=$BATS_TEST_TMPDIR/apt
  export KORVEL_APT_DIR=$APT KORVEL_MATRIX_CACHE=$BATS_TEST_TMPDIR/cache
  mkdir -p -- "$APT/sources.list.d"
}

# A port nobody listens on: the connection is refused at once.
readonly DEAD_MIRROR=http://127.0.0.1:9/debian

@test "the mirrors are the enabled sources of base Debian suites, one-line and deb822, in apt's order" {
  cat >"$APT/sources.list" <<'LIST'
# deb http://commented.example/debian bookworm main
deb [arch=amd64 signed-by=/usr/share/keyrings/x.gpg] http://one.example/debian bookworm main contrib
deb-src http://source.example/debian bookworm main
deb http://security.example/debian-security bookworm-security main
  deb   http://two.example/debian/   trixie main # spaces and a comment
deb http://one.example/debian bullseye main
LIST
  printf 'deb https://third.example/debian stable main\n' >"$APT/sources.list.d/more.list"
  printf 'deb http://ignored.example/debian bookworm main\n' >"$APT/sources.list.d/off.list.disabled"
  cat >"$APT/sources.list.d/debian.sources" <<'LIST'
Types: deb
# a comment inside the paragraph
URIs: http://four.example/debian http://five.example/debian
Suites: bookworm bookworm-updates
Components: main

Types: deb
URIs: http://disabled.example/debian
Suites: bookworm
Enabled: no

Types: deb-src
URIs: http://source-only.example/debian
Suites: bookworm

Types: deb deb-src
URIs: http://security.example/debian-security
Suites: bookworm-security
LIST
  printf 'Types: deb\nURIs: https://node.example/node\nSuites: nodistro\n' >"$APT/sources.list.d/node.sources"
  run "$MAKE_ROOTFS" --mirrors
  assert_success
  assert_output "$(printf '%s\n' http://one.example/debian http://two.example/debian/ \
    http://four.example/debian http://five.example/debian https://third.example/debian)"
}

@test "without a mirror that answers, the build reports itself skipped with the reason and leaves nothing" {
  run "$MAKE_ROOTFS" bookworm
  assert_failure 77
  assert_output --partial "no Debian mirror in the apt sources"

  printf 'deb %s bookworm main\n' "$DEAD_MIRROR" >"$APT/sources.list"
  run "$MAKE_ROOTFS" bookworm
  assert_failure 77
  assert_output --partial "no configured mirror serves bookworm (tried: $DEAD_MIRROR)"
  refute [ -e "$KORVEL_MATRIX_CACHE/bookworm" ]
}

@test "a complete root file system is reused without a mirror; an unfinished or differently made one is not" {
  local suite
  for suite in bullseye bookworm trixie forky; do
    mkdir -p -- "$KORVEL_MATRIX_CACHE/$suite"
  done
  # shellcheck disable=SC1090 # the builder itself
  bash -c 'source "$1" && recipe bookworm' _ "$MAKE_ROOTFS" >"$KORVEL_MATRIX_CACHE/bookworm/.korvel-rootfs"
  bash -c 'source "$1" && recipe trixie' _ "$MAKE_ROOTFS" | sed 's/,jq,/,/' >"$KORVEL_MATRIX_CACHE/trixie/.korvel-rootfs"
  # An interrupted build leaves its work beside the cache, never in it.
  mkdir -p -- "$KORVEL_MATRIX_CACHE/.forky.new"
  bash -c 'source "$1" && recipe forky' _ "$MAKE_ROOTFS" >"$KORVEL_MATRIX_CACHE/.forky.new/.korvel-rootfs"

  run "$MAKE_ROOTFS" bookworm
  assert_success
  assert_output "$KORVEL_MATRIX_CACHE/bookworm"
  for suite in bullseye trixie forky; do
    run "$MAKE_ROOTFS" "$suite"
    assert_failure 77
  done
}

@test "a root with a flavour is kept under its own name, made with the flavour's packages; an unknown flavour is refused" {
  local root=$KORVEL_MATRIX_CACHE/bookworm-gnome-shell
  mkdir -p -- "$root"
  # The plain release's recipe does not pass for the flavour's.
  bash -c 'source "$1" && recipe bookworm' _ "$MAKE_ROOTFS" >"$root/.korvel-rootfs"
  run "$MAKE_ROOTFS" bookworm-gnome-shell
  assert_failure 77

  bash -c 'source "$1" && recipe bookworm gnome-shell' _ "$MAKE_ROOTFS" >"$root/.korvel-rootfs"
  run cat "$root/.korvel-rootfs"
  assert_output --regexp '^suite=bookworm .*,jq,binutils,gnome-shell,.*libgl1-mesa-dri'
  run "$MAKE_ROOTFS" bookworm-gnome-shell
  assert_success
  assert_output "$root"

  run "$MAKE_ROOTFS" bookworm-kde
  assert_failure 2
  assert_output --partial "no such flavour: kde"
}
