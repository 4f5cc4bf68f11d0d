#!/usr/bin/env bats
# The release engineers' tool: verify, list and extract, on the built package
# and on packages mutated one rule at a time.

load test_helper

# A copy of the staged archive root that a case may change before assembling.
copy_staged() { # <dir>
  cp -R --preserve=mode "$STAGED" "$1"
}

@test "verify accepts the built package" {
  run "$TOOL" verify "$PACKAGE"
  assert_success
  assert_output "$PACKAGE: ok (Korvel $(sed -n 's/^KORVEL_VERSION:STRING=//p' "$KORVEL_BUILD_DIR/CMakeCache.txt"))"
}

@test "list shows the 89 members with their modes, the root first" {
  run "$TOOL" list "$PACKAGE"
  assert_success
  assert_equal "${#lines[@]}" 89
  assert_line --index 0 --regexp '^0700 d +0 \./$'
  assert_line --regexp '^0755 f +[0-9]+ \./Korvel/jq$'
  assert_line --regexp '^0644 f +[0-9]+ \./Korvel/extra-funcs$'
  assert_line --regexp '^0644 f +[0-9]+ \./icons/status/24x24/BrenmoorIdleMessage\.png$'
  assert_equal "$(grep -c '^0755 d ' <<<"$output")" 20
  assert_line --regexp '^0644 f +[0-9]+ \./Korvel/dock\.d/plasma\.js$'
}

@test "extract unpacks the staged tree with its modes" {
  local out="$BATS_TEST_TMPDIR/out"
  run "$TOOL" extract "$PACKAGE" "$out"
  assert_success
  diff -r "$STAGED" "$out"
  # Modes of everything below the root.
  diff <(cd "$STAGED" && find . -mindepth 1 -printf '%p %m\n' | sort) \
    <(cd "$out" && find . -mindepth 1 -printf '%p %m\n' | sort)
}

@test "verify names each broken rule and fails" {
  local base="$BATS_TEST_TMPDIR/base.lin"
  make_package "$STAGED" "$base"
  run "$TOOL" verify "$base"
  assert_success

  local d="$BATS_TEST_TMPDIR"

  cp "$base" "$d/flags.lin"
  patch_section_field "$d/flags.lin" flags 0x10000000
  cp "$base" "$d/align.lin"
  patch_section_field "$d/align.lin" addralign 4

  copy_staged "$d/mode"
  chmod 0755 "$d/mode/Korvel/extra-funcs"
  make_package "$d/mode" "$d/mode.lin"

  copy_staged "$d/missing"
  rm "$d/missing/Korvel/jq"
  make_package "$d/missing" "$d/missing.lin"

  make_header "$d/header"
  local lines
  lines=$(wc -l <"$d/header")
  sed '3a\
' "$d/header" >"$d/longer"
  make_package "$STAGED" "$d/longer.lin" --header "$d/longer"

  "$ASSEMBLE" --unpacked-size 1 --header-only "$d/size-header"
  make_package "$STAGED" "$d/size.lin" --header "$d/size-header"

  objcopy --dump-section ".payload=$d/payload" "$base"
  head -c -100 "$d/payload" >"$d/truncated"
  "$ASSEMBLE" --payload "$d/truncated" "$LAUNCHER" "$d/truncated.lin"

  printf '#!/bin/\n' >"$d/eight"
  "$ASSEMBLE" --payload "$d/eight" "$LAUNCHER" "$d/eight.lin"

  # Four letters of the header's comment on its second line overwritten.
  local offset
  offset=$(objdump -h -- "$base" | awk '$2 == ".payload" { print $6 }')
  cp "$base" "$d/header-text.lin"
  printf XXXX | dd of="$d/header-text.lin" bs=1 seek=$((16#$offset + 20)) conv=notrunc status=none
  objcopy --remove-section .payload.sha256 "$base" "$d/no-digest.lin"

  local -A expect=(
    [flags]='.payload flags is 0x10000000, expected 0x0'
    [align]='.payload alignment is 0x4, expected 0x1'
    [mode]='./Korvel/extra-funcs has mode 0755, expected 0644'
    [missing]='missing member ./Korvel/jq'
    [longer]="the header has $((lines + 1)) lines, expected $lines"
    [size]='the payload header gives the unpacked size 1, the archive unpacks to'
    [truncated]='the bzip2 stream is truncated'
    [eight]='.payload is 8 bytes; it must be more than 8'
    [header-text]='the payload does not match its SHA-256 digest in .payload.sha256: the payload is damaged'
    [no-digest]="no section named .payload.sha256: the payload's digest is missing"
  )
  local case
  for case in "${!expect[@]}"; do
    run "$TOOL" verify "$d/$case.lin"
    echo "case $case"
    assert_failure 1
    assert_output --partial "${expect[$case]}"
  done
  # A missing member also shows in the count.
  run "$TOOL" verify "$d/missing.lin"
  assert_output --partial "88 members (21 directories, 67 files), expected 89"
}

@test "the version given at assembly is the package's: --version tells it and verify shows it; one that is more than a version is refused" {
  local d="$BATS_TEST_TMPDIR"
  make_package "$STAGED" "$d/Korvel_installer_v.lin" --version 2.5.1+rc1
  run "$TOOL" verify "$d/Korvel_installer_v.lin"
  assert_success
  assert_output "$d/Korvel_installer_v.lin: ok (Korvel 2.5.1+rc1)"
  run env -C "$d" "./Korvel_installer_v.lin" --version
  assert_success
  assert_output "Korvel 2.5.1+rc1"
  local version
  for version in "" "2.5 beta" "1;id" "v1" '$(id)'; do
    run make_package "$STAGED" "$d/bad.lin" --version "$version"
    assert_failure
    assert_output --partial "the version is not letters, digits and . + ~ - beginning with a digit"
  done
}

@test "verify --release allows more files in Korvel/ but still checks the rest" {
  local d="$BATS_TEST_TMPDIR"
  copy_staged "$d/release"
  mkdir "$d/release/Korvel/lib"
  echo data >"$d/release/Korvel/lib/libextra.so"
  make_package "$d/release" "$d/release.lin"

  run "$TOOL" verify "$d/release.lin"
  assert_failure 1
  assert_output --partial "unexpected member ./Korvel/lib/"
  run "$TOOL" verify --release "$d/release.lin"
  assert_success

  chmod 0600 "$d/release/Korvel/lib/libextra.so"
  rm "$d/release/icons/apps/16x16/Brenmoor.png"
  make_package "$d/release" "$d/release.lin"
  run "$TOOL" verify --release "$d/release.lin"
  assert_failure 1
  assert_output --partial "./Korvel/lib/libextra.so has mode 0600, expected 0755 or 0644"
  assert_output --partial "missing member ./icons/apps/16x16/Brenmoor.png"
}

@test "list and extract refuse a package without a readable archive" {
  run "$TOOL" list "$LAUNCHER"
  assert_failure 1
  assert_output --partial "no section named .payload"
  run "$TOOL" extract /nonexistent "$BATS_TEST_TMPDIR/x"
  assert_failure 1
  assert_output --partial "cannot read /nonexistent"
  [[ ! -e "$BATS_TEST_TMPDIR/x" ]]
  run "$TOOL" verify
  assert_failure 2
}

@test "extract refuses members that would land outside its directory" {
  local d="$BATS_TEST_TMPDIR"
  /usr/bin/python3 - "$d/evil.tar" <<'EOF'
import io, sys, tarfile
with tarfile.open(sys.argv[1], "w", format=tarfile.GNU_FORMAT) as t:
    for name, data in [("./", None), ("./install", b"x"), ("./../escaped", b"y")]:
        info = tarfile.TarInfo(name)
        if data is None:
            info.type = tarfile.DIRTYPE
            t.addfile(info)
        else:
            info.size = len(data)
            t.addfile(info, io.BytesIO(data))
EOF
  make_header "$d/header"
  { cat "$d/header"; bzip2 -9 -c "$d/evil.tar"; } >"$d/evil.payload"
  "$ASSEMBLE" --payload "$d/evil.payload" "$LAUNCHER" "$d/evil.lin"

  run "$TOOL" extract "$d/evil.lin" "$d/out"
  assert_failure 1
  assert_output --partial "./../escaped would land outside"
  [[ ! -e "$d/escaped" && ! -e "$d/out/install" ]]
}

@test "verify checks the block index against the stream it describes" {
  local d="$BATS_TEST_TMPDIR"
  objcopy --dump-section ".payload.index=$d/index" "$PACKAGE" "$d/scratch.lin"
  # An index whose own digest no longer matches; one with a block moved by a
  # bit and its digest made anew, which only the stream shows wrong; one
  # whose block CRC is another's; none at all.
  cp "$d/index" "$d/flipped"
  printf '\x55' | dd of="$d/flipped" bs=1 seek=40 conv=notrunc status=none
  /usr/bin/python3 - "$d/index" "$d" <<'PY'
import hashlib, struct, sys
raw, out = open(sys.argv[1], "rb").read()[:-32], sys.argv[2]
def write(name, body):
    open(f"{out}/{name}", "wb").write(body + hashlib.sha256(body).digest())
bit, crc = struct.unpack_from("<QI", raw, 40 + 12)
write("moved", raw[:52] + struct.pack("<QI", bit + 1, crc) + raw[64:])
write("crc", raw[:52] + struct.pack("<QI", bit, crc ^ 1) + raw[64:])
PY
  local case
  for case in flipped moved crc; do
    objcopy --update-section ".payload.index=$d/$case" "$PACKAGE" "$d/$case.lin"
  done
  objcopy --remove-section .payload.index "$PACKAGE" "$d/none.lin"

  local -A expect=(
    [flipped]='.payload.index does not match its own SHA-256: the index is damaged'
    [moved]='.payload.index: no block with the CRC'
    [crc]='.payload.index: the blocks'"'"' CRCs do not give the combined CRC'
    [none]="no section named .payload.index: the archive's block index is missing"
  )
  for case in "${!expect[@]}"; do
    run "$TOOL" verify "$d/$case.lin"
    echo "case $case"
    assert_failure 1
    assert_output --partial "${expect[$case]}"
  done
}
