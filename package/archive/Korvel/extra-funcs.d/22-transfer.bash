# shellcheck shell=bash
#
# Copying a tree under the install log: every directory made and every file
# copied is listed in the active log (log) before Install returns.
#
# Offers: Install, InstallMove.
# Globals: transferEarlier (Install's lookup of earlierdirs, while it runs).
# Needs: common, log (logfilename, earlierdirs, logAppend, logFailedCopy);
#   chmod, cp, find, ln, mkdir, mv, sort, stat.

# Install <destination> <source>...: copies each source into the destination,
# listing every directory it makes and every file it copies in the active log.
# A source is a file, a directory (copied with all it holds) or
# "<directory>/*" (the directory's entries, without the directory itself).
# 1 when the arguments, the log, the destination or a source named here fail;
# the sources after a failing one are not taken. A failure inside a directory
# skips that entry only: the others are still copied and logged, and the
# result is 1, since what was installed is incomplete.
Install() {
  local status=0
  [[ $# -ge 2 && -n ${logfilename-} ]] || return 1
  transferEarlierLookup
  transferSources "$@" || status=$?
  unset -v transferEarlier
  return "$status"
}

# InstallMove <directory> <source directory> [file...]: installs the source
# directory as the directory by renaming it, where that makes what
# InstallInit on the directory, Install of the files into it, then Install
# of the source into the directory's parent would make: the same paths, the
# modes a copy under the umask gives them, and the same log, line for line
# (the directory, the log, the files, then the source's entries in the
# order of `ls -A`, depth first). The log is written into the source first
# and comes along with the rename, so that whatever interrupts the move, the
# directory is either not there or there with its whole log. The files
# (a record made for the installation) are moved into the source just
# before. Sets logfilename as InstallInit does. 0 once moved; 1 when the
# rename failed; 2, with nothing changed at the directory, where a rename
# would not make a copy's result: something is at the directory (a copy
# adds to it), the source lies on another file system than the directory's
# parent, holds anything but directories and plain files, a name with a
# line feed or a log of its own; or where the log cannot be written. Once
# moved, a link in the source's place leads to the directory.
InstallMove() {
  local dir src devices mask dir_mode file_mode="" kinds name i bits take classes=ugo
  local -a names=() src_dirs=()
  (($# >= 2)) || return 2
  [[ ! -e $1 && ! -L $1 ]] || return 2
  FullPathInto dir "$1"
  FullPathInto src "$2"
  [[ -n $dir && -n $src && $dir != *$'\n'* && $src != *$'\n'* && -d $src ]] || return 2
  [[ ! -e $src/install.log && ! -L $src/install.log ]] || return 2
  for name in "${@:3}"; do
    [[ -f $name && ! -L $name && $name != *$'\n'* ]] || return 2
    [[ ! -e $src/${name##*/} && ! -L $src/${name##*/} ]] || return 2
    names+=("${name##*/}")
  done
  # %d and a line feed each: one device, the same for both.
  devices=$(stat -c %d -- "$src" "${dir%/*}/" 2>/dev/null) || return 2
  [[ $devices == *$'\n'* && ${devices%$'\n'*} == "${devices#*$'\n'}" ]] || return 2
  # The plan a copy into a fresh directory makes gives the entries and
  # their order.
  # shellcheck disable=SC2034 # the plan's steps use them by name
  local plan_dest=$dir plan_dir=$src
  # shellcheck disable=SC2034 # the plan's steps use them by name
  local -a plan_kinds=() plan_rels=() plan_befores=() plan_files=() plan_newdirs=() plan_bad=()
  transferPlan plan "" yes || return 2
  printf -v kinds '%s' "${plan_kinds[@]}"
  [[ $kinds != *[!DF]* ]] || return 2
  # What a copy makes: directories made with 0777, files with their
  # source's mode, less the umask's bits.
  mask=$(umask)
  printf -v dir_mode '%o' $((0777 & ~8#$mask))
  for i in 0 1 2; do
    bits=${mask:${#mask}-3+i:1}
    take=""
    ((bits & 4)) && take+=r
    ((bits & 2)) && take+=w
    ((bits & 1)) && take+=x
    [[ -z $take ]] || file_mode+=${file_mode:+,}${classes:i:1}-$take
  done
  for i in "${!plan_kinds[@]}"; do
    [[ ${plan_kinds[i]} != D ]] || src_dirs+=("$src/${plan_rels[i]}")
  done
  transferInChunks chmod "$dir_mode" -- "$src" "${src_dirs[@]}" || return 2
  if [[ -n $file_mode ]] && (($# > 2 || ${#plan_files[@]} > 0)); then
    transferInChunks chmod "$file_mode" -- "${@:3}" "${plan_files[@]/#/"$src/"}" || return 2
  fi
  logfilename=$dir/install.log
  if ! printf '%s\n' "$dir" "$logfilename" "${names[@]/#/"$dir/"}" "${plan_rels[@]/#/"$dir/"}" \
    >|"$src/install.log"; then
    rm -f -- "$src/install.log"
    return 2
  fi
  if (($# > 2)) && ! mv -- "${@:3}" "$src/"; then
    rm -f -- "$src/install.log" "${names[@]/#/"$src/"}"
    return 2
  fi
  mv -T -- "$src" "$dir" || return 1
  # The library read from the source finds its jq and scripts beside itself:
  # a link in the source's place leads there still.
  ln -s -- "$dir" "$src" || :
}

# transferSources <destination> <source>...: Install itself, with
# transferEarlier filled.
transferSources() {
  local dest src status complete=yes
  FullPathInto dest "$1"
  transferDestination "$dest" || return 1
  shift
  for src in "$@"; do
    status=0
    transferSource "$dest" "$src" given || status=$?
    case $status in
      0) ;;
      2) complete=no ;;
      *) return 1 ;;
    esac
  done
  [[ $complete == yes ]]
}

# transferEarlierLookup: fills transferEarlier, the global lookup of the
# directories in earlierdirs, for the copy that Install runs (and unsets
# again): looked up, not compared, since a caller's nocasematch would make
# [[ ]] take another case for the same path.
transferEarlierLookup() {
  local earlier
  declare -gA transferEarlier=()
  # shellcheck disable=SC2154 # earlierdirs is a global of log.bash
  for earlier in "${earlierdirs[@]}"; do
    [[ -z $earlier ]] || transferEarlier[$earlier]=1
  done
}

# transferDestination <canonical directory>: makes the directory and logs it
# when nothing is there. 1 when that fails or something else is there.
transferDestination() {
  [[ $1 != *$'\n'* ]] || return 1
  if [[ ! -e $1 ]]; then
    mkdir -p -- "$1" || return 1
    logAppend "$1" || return 1
  elif [[ ! -d $1 ]]; then
    return 1
  fi
  return 0
}

# transferSource <canonical destination> <source> <given|entry>: copies one
# source into an existing destination. "given" is a source as Install's caller
# named it. "entry" is a path made of a resolved directory and one of its
# names, which a plan could not take in its batches (transferTree):
# canonical unless the entry is a link, and a "*" in it is the entry's own
# name, never the "all entries" form, which would list that same directory
# over and over.
# 0 when copied whole; 1 when nothing of the source was taken; 2 when it is a
# directory of which some entries could not be copied.
transferSource() {
  local dest=$1 src=$2 kind=$3 path target existed fresh=no
  [[ $src != *$'\n'* ]] || return 1
  if [[ $kind == given && ${src##*/} == "*" && ! -f $src ]]; then
    case $src in
      */*)
        path=${src%/*}
        path=${path:-/}
        ;;
      *) path=. ;;
    esac
    FullPathInto path "$path"
    [[ $path != *$'\n'* ]] || return 1
    if [[ -d $path ]]; then
      transferTree "$dest" "$path" no || return 2
    fi
    return 0
  fi
  [[ -f $src || -d $src ]] || return 1
  path=$src
  if [[ $kind == given || -L $src ]]; then
    FullPathInto path "$src"
    [[ $path != *$'\n'* ]] || return 1
  fi
  target=${dest%/}/${path##*/}
  if [[ -f $path ]]; then
    # -T: a directory of that name makes the copy fail; it is no place to
    # copy into, since the log would then name the directory as the file.
    existed=no
    [[ ! -e $target && ! -L $target ]] || existed=yes
    if ! cp -d -T -- "$path" "$target"; then
      logFailedCopy "$target" "$existed"
      return 1
    fi
    logAppend "$target" || return 1
    return 0
  fi
  if [[ -e $target ]]; then
    # A target that was there already may be a link: the entries go where
    # it leads, and the log names them there. It is listed only when an
    # earlier installation made it, and InstallInit did not list it yet.
    # The destination is canonical, so only a link makes it another path.
    if [[ -L $target ]]; then
      FullPathInto target "$target"
    fi
    if [[ -n ${transferEarlier[$target]-} && $target/install.log != "$logfilename" ]]; then
      logAppend "$target" || return 1
    fi
  else
    mkdir -p -- "$target" || return 1
    logAppend "$target" || return 1
    fresh=yes
  fi
  transferTree "$target" "$path" "$fresh" || return 2
}

# transferTree <canonical destination> <canonical directory> <fresh yes|no>:
# copies every entry of the directory, hidden ones included, in the order of
# `ls -A`, and those of its subdirectories, depth first. "yes" says that this
# transfer has just made the destination, so nothing is in it yet. 1 when an
# entry, or a listing, failed: the others are still copied and logged, so
# that the log lists all that could be copied.
#
# A process per file or directory would take most of an install's time on
# a large application, so the tree is copied in one way: the shell lists it
# and sorts its entries into a plan (transferPlan); the plan runs in batches,
# one mkdir for the new directories and one cp for up to 2000 plain files at
# a time (transferCopy); then the log is written from the plan, in its order
# (transferRecord). Only what a batch cannot take, or what a failed batch
# may have left, is handled entry by entry: an entry of another kind (a
# link, a directory that was there with a link in its place) goes through
# transferSource, a file of a failed cp run is checked.
#
# The plan is this call's own variables, plan_dest and plan_dir (target and
# source) and these arrays, which its steps take by the name "plan", their
# first argument:
#   plan_kinds     D a new directory, E a directory that is there, F a plain
#                  file, X any other entry; one element per entry, in the
#                  order of the log
#   plan_rels      each entry's path relative to the source and the target
#   plan_befores   for F, whether the target was there before (yes|no)
#   plan_files     the F entries, plan_newdirs the D entries' targets
#   plan_bad       the cp runs that failed, by their index
transferTree() {
  # shellcheck disable=SC2034 # the plan's steps use them by name
  local plan_dest=${1%/} plan_dir=${2%/} failed=0
  # shellcheck disable=SC2034 # the plan's steps use them by name
  local -a plan_kinds=() plan_rels=() plan_befores=() plan_files=() plan_newdirs=() plan_bad=()
  transferPlan plan "" "$3" || failed=1
  if ((${#plan_newdirs[@]} > 0)); then
    transferInChunks mkdir -- "${plan_newdirs[@]}" || failed=1
  fi
  transferCopy plan
  transferRecord plan || failed=1
  return "$failed"
}

# transferPlan <plan> <relative directory, "" or ending in "/"> <fresh yes|no>:
# adds the entries of that directory of the plan's source, and below it, to
# the plan. A plain file joins the copy when its target is free or
# a plain file, a directory the planned tree when its target is free or a
# directory; a link or a directory there takes the single transfer's way,
# which refuses or follows it. 1 when a listing failed or a name holds a
# line feed (it is refused).
transferPlan() {
  local -n p_kinds=${1}_kinds p_rels=${1}_rels p_befores=${1}_befores p_files=${1}_files
  local -n p_newdirs=${1}_newdirs p_dir=${1}_dir p_dest=${1}_dest
  local prefix=$2 fresh=$3 name rel src target failed=0
  local -a names=()
  transferEntryNames names "$p_dir/$prefix" || failed=1
  for name in "${names[@]}"; do
    if [[ $name == *$'\n'* ]]; then
      failed=1
      continue
    fi
    rel=$prefix$name
    src=$p_dir/$rel
    target=$p_dest/$rel
    if [[ -f $src && ! -L $src ]] &&
      [[ $fresh == yes || (! -L $target && (-f $target || ! -e $target)) ]]; then
      p_kinds+=(F)
      p_rels+=("$rel")
      p_files+=("$rel")
      if [[ $fresh == no && -e $target ]]; then p_befores+=(yes); else p_befores+=(no); fi
    elif [[ -d $src && ! -L $src ]] && [[ $fresh == yes || (! -e $target && ! -L $target) ]]; then
      p_kinds+=(D)
      p_rels+=("$rel")
      p_befores+=(no)
      p_newdirs+=("$target")
      transferPlan "$1" "$rel/" yes || failed=1
    elif [[ -d $src && ! -L $src && -d $target && ! -L $target ]]; then
      p_kinds+=(E)
      p_rels+=("$rel")
      p_befores+=(yes)
      transferPlan "$1" "$rel/" no || failed=1
    else
      p_kinds+=(X)
      p_rels+=("$rel")
      p_befores+=(yes)
    fi
  done
  return "$failed"
}

# transferInChunks <command> <argument>... -- <item>...: runs the command on
# the items, as many at a time as keep within the system's limit on
# arguments; 1 when any run failed.
transferInChunks() {
  local -a command=()
  local status=0 k
  while (($# > 0)) && [[ $1 != -- ]]; do
    command+=("$1")
    shift
  done
  shift
  for ((k = 0; k < $#; k += 2000)); do
    "${command[@]}" -- "${@:k+1:2000}" || status=1
  done
  return "$status"
}

# transferCopy <plan>: copies the plan's plain files, each to the same path below
# the destination, with one cp for up to 2000 of them (--parents takes them
# by their paths relative to the source directory, so cp runs there).
# -P, not -d: files that are hard links of each other arrive as separate
# copies, as they do one at a time.
# A run that fails is remembered in the plan's bad runs; transferRecord sorts out
# which of its files arrived whole.
transferCopy() {
  # shellcheck disable=SC2034,SC2178 # the plan's variables, by their names
  local -n p_files=${1}_files p_dir=${1}_dir p_dest=${1}_dest p_bad=${1}_bad
  local k
  for ((k = 0; k < ${#p_files[@]}; k += 2000)); do
    if ! (cd -- "${p_dir:-/}" && exec cp -P --parents -t "${p_dest:-/}" -- "${p_files[@]:k:2000}"); then
      p_bad[k / 2000]=1
    fi
  done
}

# transferRecord <plan>: writes the log from the plan, in its order. When every
# batch succeeded and the plan holds only new directories that are there
# and plain files, that is the whole plan in one append. Otherwise the plan
# is walked: new directories that are there, directories an earlier
# installation made and files of successful runs are logged, many lines to
# one append; a file of a failed cp run is checked (transferCheckCopy, or a
# copy of its own where a file was there before), and one that did not
# arrive whole is taken back (logFailedCopy) and fails the copy; an entry of
# no planned kind is transferred by itself. 1 when any entry failed.
transferRecord() {
  # shellcheck disable=SC2034,SC2178 # the plan's variables, by their names
  local -n p_kinds=${1}_kinds p_rels=${1}_rels p_befores=${1}_befores p_bad=${1}_bad
  local -n p_dir=${1}_dir p_dest=${1}_dest
  local i k=0 rel target parent failed=0 plan_text
  local -a pending=()
  local -A whole=()
  printf -v plan_text '%s' "${p_kinds[@]}"
  if ((${#p_bad[@]} == 0)) && [[ $plan_text != *[!DF]* ]] && transferNewDirsThere "$1"; then
    logAppend "${p_rels[@]/#/"$p_dest/"}" || failed=1
    return "$failed"
  fi
  for i in "${!p_kinds[@]}"; do
    rel=${p_rels[i]}
    target=$p_dest/$rel
    case ${p_kinds[i]} in
      D)
        if [[ -d $target && ! -L $target ]]; then
          pending+=("$target")
        else
          failed=1
        fi
        ;;
      E)
        [[ -z ${transferEarlier[$target]-} ]] || pending+=("$target")
        ;;
      F)
        if [[ -z ${p_bad[k / 2000]-} ]]; then
          pending+=("$target")
        else
          # Sizes of the whole run at once, when its first file comes.
          ((k % 2000 != 0)) || transferCheckCopy "$1" whole "$k"
          # A file that was there before tells nothing by its size: cp may
          # have left it as it was (another user's, one it may not write).
          # It is copied once more, by itself, and that run's status tells.
          if [[ ${p_befores[i]} == no && -n ${whole[$rel]-} ]] ||
            { [[ ${p_befores[i]} == yes ]] && cp -P -T -- "$p_dir/$rel" "$target"; }; then
            pending+=("$target")
          else
            logAppend "${pending[@]}" || failed=1
            pending=()
            logFailedCopy "$target" "${p_befores[i]}"
            failed=1
          fi
        fi
        k=$((k + 1))
        ;;
      X)
        logAppend "${pending[@]}" || failed=1
        pending=()
        parent=${target%/*}
        parent=${parent:-/}
        transferDestination "$parent" && transferSource "$parent" "$p_dir/$rel" entry || failed=1
        ;;
    esac
  done
  logAppend "${pending[@]}" || failed=1
  return "$failed"
}

# transferNewDirsThere <plan>: 0 when every new directory of the plan is
# there, a directory and no link.
transferNewDirsThere() {
  # shellcheck disable=SC2034,SC2178 # the plan's variables, by their names
  local -n p_newdirs=${1}_newdirs
  local target
  for target in "${p_newdirs[@]}"; do
    [[ -d $target && ! -L $target ]] || return 1
  done
  return 0
}

# transferCheckCopy <plan> <associative array variable> <first file>: after a
# failed cp run of the plan, sets, in the array, each file of the run (relative path) whose copy
# is there with the size of its source: of the files the run made, the
# others were not copied, or cut short (a full disk), since cp writes a file
# from its start to its end. stat tells the sizes of all of them at once.
transferCheckCopy() {
  # shellcheck disable=SC2034,SC2178 # the plan's variables, by their names
  local -n p_files=${1}_files p_dir=${1}_dir p_dest=${1}_dest copied_whole=$2
  local first=$3 rel i
  local -a there=() args=() sizes=()
  for rel in "${p_files[@]:first:2000}"; do
    if [[ -f $p_dest/$rel && ! -L $p_dest/$rel ]]; then
      there+=("$rel")
      args+=("$p_dir/$rel" "$p_dest/$rel")
    fi
  done
  ((${#there[@]} > 0)) || return 0
  # %s and a line feed: names never hold one here.
  mapfile -t sizes < <(stat -L -c '%s' -- "${args[@]}" 2>/dev/null)
  ((${#sizes[@]} == ${#args[@]})) || return 0
  for i in "${!there[@]}"; do
    # shellcheck disable=SC2034 # the caller's array, by its name
    [[ ${sizes[2 * i]} != "${sizes[2 * i + 1]}" ]] || copied_whole[${there[i]}]=1
  done
}

# transferEntryNames <array variable> <canonical directory>: sets the array
# to the directory's entries but "." and "..", sorted by the locale's
# collation as `ls -A` sorts them, which the shell's own pattern expansion
# does without a process (DirEntriesInto). 1, with the complaint of ls,
# when the directory cannot be listed. A GLOBIGNORE of the caller would hide
# entries from the expansion, so then find and sort list them instead
# (NUL-terminated: a name with a line feed stays whole and is refused instead
# of being read as two names).
transferEntryNames() {
  local -n entry_names=$1
  local dir=$2
  local -a paths
  entry_names=()
  if [[ ! -r $dir || ! -x $dir ]]; then
    ls -A -- "$dir" >/dev/null
    return 1
  fi
  if [[ -n ${GLOBIGNORE-} ]]; then
    mapfile -d '' -t entry_names < <(find "$dir" -mindepth 1 -maxdepth 1 -printf '%f\0' | sort -z)
    return 0
  fi
  DirEntriesInto paths "$dir"
  # shellcheck disable=SC2034 # the caller's array, by its name
  entry_names=("${paths[@]#"${dir%/}/"}")
}
