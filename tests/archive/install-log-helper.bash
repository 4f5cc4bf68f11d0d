# Fixtures for install-log.bats: trees to install and ways to compare them.

# make_app_tree <dir>: a small copy of the archive's application directory,
# with entries whose `ls -A` order in the C.UTF-8 locale is fixed.
make_app_tree() {
  local dir=$1 name
  mkdir -p -- "$dir/resources"
  for name in Korvel crashreporter extra-funcs jq uninstall; do
    printf '%s\n' "$name" >"$dir/$name"
  done
  chmod 0755 "$dir/Korvel" "$dir/jq" "$dir/uninstall"
  for name in 0.wav 1.wav star.wav; do
    printf 'RIFF %s\n' "$name" >"$dir/resources/$name"
  done
}

# expected_app_log <installed dir>: the log that InstallInit on a missing
# directory plus Install of make_app_tree's tree writes.
expected_app_log() {
  local dir=$1 name
  printf '%s\n' "$dir" "$dir/install.log"
  for name in Korvel crashreporter extra-funcs jq resources resources/0.wav \
    resources/1.wav resources/star.wav uninstall; do
    printf '%s\n' "$dir/$name"
  done
}

# tree_state <dir>: every path below the directory with its type, one per
# line, sorted, so that two states compare as text.
tree_state() {
  find "$1" -printf '%y %p\n' | LC_ALL=C sort
}
