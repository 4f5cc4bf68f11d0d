# shellcheck shell=bash
#
# A copy of the checkout and the build that an ordinary user can read, for the
# runs that root hands to one (tests/lib/as-test-user, tests/matrix/run). A
# checkout may lie where no other user reaches it: Debian makes root's home
# 0700, and a clone made under umask 077 keeps every file private. The copy
# lives in a fresh directory in /tmp, mode 0755, and holds
#
#   source/   the checkout without .git and without the build trees in it
#   build/    the build tree without its object files (CMakeFiles/) and the
#             fuzzer's corpus (fuzz-corpus/), which a fuzz run beside the
#             suites keeps writing, and which no suite reads
#
# Read with `source`; defines functions only.

# readable_by <uid> <gid> <path>...: succeeds when that user, with no
# supplementary groups, can reach every path and read every file and
# directory below it (.git and CMakeFiles/ aside, which no run reads).
readable_by() {
  local uid=$1 gid=$2 found
  shift 2
  found=$(cd / && setpriv --reuid="$uid" --regid="$gid" --clear-groups -- \
    find "$@" \( -name .git -o -name CMakeFiles \) -prune -o \
    \( ! -readable -o -type d ! -executable \) -print -quit 2>/dev/null) || return 1
  [[ -z $found ]]
}

# build_trees_in <dir>: prints the names of <dir>'s subdirectories that are
# build trees (they hold a CMakeCache.txt).
build_trees_in() {
  local cache
  for cache in "$1"/*/CMakeCache.txt; do
    [[ -f $cache ]] && basename -- "$(dirname -- "$cache")"
  done
  return 0
}

# copy_tree <from> <to> [tar-exclude...]: copies the tree with its modes and
# times; excluded names are relative to <from>, e.g. ./.git.
copy_tree() {
  local from=$1 to=$2 name
  shift 2
  local -a excludes=()
  for name in "$@"; do
    excludes+=("--exclude=$name")
  done
  mkdir -p -- "$to" &&
    tar -C "$from" -cf - "${excludes[@]}" . | tar -C "$to" -xf -
}

# readable_copy_make <source-dir> <build-dir>: makes the copy and prints its
# directory; a build directory that does not exist is left out. On failure
# it removes what it made, names what failed on standard error and fails.
readable_copy_make() {
  local source_dir=$1 build_dir=$2 copy tree
  local -a excludes=(./.git) trees=()
  copy=$(mktemp -d /tmp/korvel-copy.XXXXXX) || {
    echo "cannot make a directory in /tmp for a readable copy of $source_dir" >&2
    return 1
  }
  mapfile -t trees < <(build_trees_in "$source_dir")
  for tree in "${trees[@]}"; do
    excludes+=("./$tree")
  done
  if ! copy_tree "$source_dir" "$copy/source" "${excludes[@]}"; then
    rm -rf -- "$copy"
    echo "cannot copy $source_dir to $copy/source" >&2
    return 1
  fi
  if [[ -d $build_dir ]] && ! copy_tree "$build_dir" "$copy/build" CMakeFiles fuzz-corpus; then
    rm -rf -- "$copy"
    echo "cannot copy $build_dir to $copy/build" >&2
    return 1
  fi
  chmod 0755 -- "$copy"
  chmod -R a+rX -- "$copy"
  printf '%s\n' "$copy"
}

# readable_copy_path <var> <source-dir> <build-dir> <copy> <path>: sets <var>
# to <path> as it lies in the copy when it is in the build or the checkout
# (the build first: it is often inside the checkout), else to <path> itself.
readable_copy_path() {
  local var=$1 source_dir=$2 build_dir=$3 copy=$4 path=$5
  case $path in
    "$build_dir" | "$build_dir"/*) path=$copy/build${path#"$build_dir"} ;;
    "$source_dir" | "$source_dir"/*) path=$copy/source${path#"$source_dir"} ;;
  esac
  printf -v "$var" '%s' "$path"
}
