# shellcheck shell=bash
#
# Copying a tree under the install log: every directory made and every file
# copied is listed in the active log (log) before Install returns.
#
# Offers: Install.
# Needs: common, log (logfilename, earlierdirs); cp, find, mkdir, sort,
#   stat.

# Install <destination> <source>...: copies each source into the destination,
# listing every directory it makes and every file it copies in the active log.
# A source is a file, a directory (copied with all it holds) or
# "<directory>/*" (the directory's entries, without the directory itself).
# 1 when the arguments, the log, the destination or a source named here fail;
# the sources after a failing one are not taken. A failure inside a directory
# skips that entry only: the others are still copied and logged, and the
# result is 1, since what was installed is incomplete.
Install() {
  local dest src status complete=yes
  # earlierdirs, to look up: transferSource reads it.
  local -A earlier=()
  [[ $# -ge 2 && -n ${logfilename-} ]] || return 1
  # shellcheck disable=SC2154 # earlierdirs is a global of log.bash
  for src in "${earlierdirs[@]}"; do
    [[ -z $src ]] || earlier[$src]=1
  done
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
# names: canonical unless the entry is a link, and a "*" in it is the entry's
# own name, never the "all entries" form, which would list that same directory
# over and over.
# 0 when copied whole; 1 when nothing of the source was taken; 2 when it is a
# directory of which some entries could not be copied.
transferSource() {
  local dest=$1 src=$2 kind=$3 path target existed fresh=no
  [[ $src != *$'\n'* ]] || return 1
  if [[ -f $src ]]; then
    path=$src
    if [[ $kind == given || -L $src ]]; then
      FullPathInto path "$src"
      [[ $path != *$'\n'* ]] || return 1
    fi
    target=${dest%/}/${path##*/}
    # -T: a directory of that name makes the copy fail; it is no place to
    # copy into, since the log would then name the directory as the file.
    existed=no
    [[ ! -e $target && ! -L $target ]] || existed=yes
    if ! cp -d -T -- "$path" "$target"; then
      logFailedCopy "$target" "$existed"
      return 1
    fi
    logAppend "$target" || return 1
  elif [[ $kind == given && ${src##*/} == "*" ]]; then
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
      transferEntries "$dest" "$path" no || return 2
    fi
  elif [[ -d $src ]]; then
    path=$src
    if [[ $kind == given || -L $src ]]; then
      FullPathInto path "$src"
      [[ $path != *$'\n'* ]] || return 1
    fi
    target=${dest%/}/${path##*/}
    if [[ -e $target ]]; then
      # A target that was there already may be a link: the entries go where
      # it leads, and the log names them there. It is listed only when an
      # earlier installation made it, and InstallInit did not list it yet.
      # The destination is canonical, so only a link makes it another path.
      if [[ -L $target ]]; then
        FullPathInto target "$target"
      fi
      if [[ -n ${earlier[$target]-} && $target/install.log != "$logfilename" ]]; then
        logAppend "$target" || return 1
      fi
    else
      mkdir -p -- "$target" || return 1
      logAppend "$target" || return 1
      fresh=yes
    fi
    transferEntries "$target" "$path" "$fresh" || return 2
  else
    return 1
  fi
  return 0
}

# transferEntries <canonical destination> <canonical directory> <fresh yes|no>:
# copies every entry of the directory, hidden ones included, in the order of
# `ls -A`, and those of its subdirectories, depth first. "yes" says that this
# transfer has just made the destination, so nothing is in it yet. Each entry
# is a transfer of its own: when it fails, only that entry is skipped and the
# others go on, so that the log lists all that could be copied. 1 when an
# entry, or a listing, failed.
#
# A process per file or directory would take most of an install's time on
# a large application, so the whole tree goes in a few steps: the shell lists it and sorts its entries
# into a plan (transferPlan), one mkdir makes the new directories, one cp
# copies the plain files (transferCopy), and the plan is then recorded in its
# order, one append for many lines (transferRecord). Entries of any other
# kind (links, directories that were there, whatever cannot be copied) are
# transferred by themselves there.
transferEntries() {
  local dest=${1%/} dir=${2%/} failed=0
  # The plan, one element per entry in the order of the log: kind (D a new
  # directory, E a directory that is there, F a plain file, X any other
  # entry), path relative to dir and dest, and for F whether the target was
  # there before. `files` and `newdirs` are the F and D entries.
  local -a kinds=() rels=() befores=() files=() newdirs=() badchunks=()
  transferPlan "" "$3" || failed=1
  if ((${#newdirs[@]} > 0)); then
    transferInChunks mkdir -- "${newdirs[@]}" || failed=1
  fi
  transferCopy
  transferRecord || failed=1
  return "$failed"
}

# transferPlan <relative directory, "" or ending in "/"> <fresh yes|no>: adds
# the entries of that directory of transferEntries' source, and below it, to
# the caller's plan. A plain file joins the copy when its target is free or
# a plain file, a directory the planned tree when its target is free or a
# directory; a link or a directory there takes the single transfer's way,
# which refuses or follows it. 1 when a listing failed or a name holds a
# line feed (it is refused).
transferPlan() {
  local prefix=$1 fresh=$2 name rel src target failed=0
  local -a names=()
  transferEntryNames "$dir/$prefix" || failed=1
  for name in "${names[@]}"; do
    if [[ $name == *$'\n'* ]]; then
      failed=1
      continue
    fi
    rel=$prefix$name
    src=$dir/$rel
    target=$dest/$rel
    if [[ -f $src && ! -L $src ]] &&
      [[ $fresh == yes || (! -L $target && (-f $target || ! -e $target)) ]]; then
      kinds+=(F)
      rels+=("$rel")
      files+=("$rel")
      if [[ $fresh == no && -e $target ]]; then befores+=(yes); else befores+=(no); fi
    elif [[ -d $src && ! -L $src ]] && [[ $fresh == yes || (! -e $target && ! -L $target) ]]; then
      kinds+=(D)
      rels+=("$rel")
      befores+=(no)
      newdirs+=("$target")
      transferPlan "$rel/" yes || failed=1
    elif [[ -d $src && ! -L $src && -d $target && ! -L $target ]]; then
      kinds+=(E)
      rels+=("$rel")
      befores+=(yes)
      transferPlan "$rel/" no || failed=1
    else
      kinds+=(X)
      rels+=("$rel")
      befores+=(yes)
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

# transferCopy: copies transferEntries' plain files, each to the same path
# below the destination, with one cp for up to 2000 of them (--parents takes
# them by their paths relative to the source directory, so cp runs there).
# -P, not -d: files that are hard links of each other arrive as separate
# copies, as they do one at a time.
# A run that fails is remembered in `badchunks`; transferRecord sorts out
# which of its files arrived whole.
transferCopy() {
  local k
  for ((k = 0; k < ${#files[@]}; k += 2000)); do
    if ! (cd -- "${dir:-/}" && exec cp -P --parents -t "${dest:-/}" -- "${files[@]:k:2000}"); then
      badchunks[k / 2000]=1
    fi
  done
}

# transferRecord: logs the plan in its order, many lines to one append, and
# transfers the entries of no planned kind by themselves. A new directory
# that is not there could not be made. A file of a failed cp run is checked
# (transferCheckCopy). 1 when any entry failed.
transferRecord() {
  local i k=0 rel target parent failed=0
  if transferRecordAtOnce; then
    return "$failed"
  fi
  local -a pending=()
  local -A whole=()
  for i in "${!kinds[@]}"; do
    rel=${rels[i]}
    target=$dest/$rel
    case ${kinds[i]} in
      D)
        if [[ -d $target && ! -L $target ]]; then
          pending+=("$target")
        else
          failed=1
        fi
        ;;
      E)
        [[ -z ${earlier[$target]-} ]] || pending+=("$target")
        ;;
      F)
        if [[ -z ${badchunks[k / 2000]-} ]]; then
          pending+=("$target")
        else
          # Sizes of the whole run at once, when its first file comes.
          ((k % 2000 != 0)) || transferCheckCopy "$k"
          if [[ -n ${whole[$rel]-} ]]; then
            pending+=("$target")
          else
            logAppend "${pending[@]}" || failed=1
            pending=()
            logFailedCopy "$target" "${befores[i]}"
            failed=1
          fi
        fi
        k=$((k + 1))
        ;;
      X)
        if ((${#pending[@]} > 0)); then
          logAppend "${pending[@]}" || failed=1
          pending=()
        fi
        parent=${target%/*}
        parent=${parent:-/}
        transferDestination "$parent" && transferSource "$parent" "$dir/$rel" entry || failed=1
        ;;
    esac
  done
  if ((${#pending[@]} > 0)); then
    logAppend "${pending[@]}" || failed=1
  fi
  return "$failed"
}

# transferRecordAtOnce: the usual plan, logged without a step per entry: when
# every entry is a new directory or a plain file, every cp run succeeded and
# every new directory is there, the log gets the whole plan in its order, one
# line per entry. printf writes the lines, the destination in its format, so
# a destination holding printf's own "%" or "\" goes the long way. 1 when
# this is no such plan; then nothing was written. When the append fails, the
# log is sorted out as logAppend does it, and the caller's `failed` is set.
transferRecordAtOnce() {
  local kinds_joined lines target IFS=
  local -a targets=()
  ((${#badchunks[@]} == 0)) || return 1
  [[ $dest != *[%\\]* ]] || return 1
  kinds_joined="${kinds[*]}"
  [[ $kinds_joined != *[!DF]* ]] || return 1
  for target in "${newdirs[@]}"; do
    [[ -d $target && ! -L $target ]] || return 1
  done
  ((${#rels[@]} > 0)) || return 0
  # shellcheck disable=SC2059 # the destination holds no printf directive
  printf -v lines "${dest}/%s\n" "${rels[@]}"
  printf '%s' "$lines" >>"$logfilename" && return 0
  for target in "${rels[@]}"; do
    targets+=("$dest/$target")
  done
  logSalvage "${targets[@]}"
  failed=1
  return 0
}

# transferCheckCopy <first file>: after a failed cp run, sets the caller's
# `whole` for each file of the run (relative path) whose copy is there with
# the size of its source: the others were not copied, or cut short (a full
# disk), since cp writes a file from its start to its end. stat tells the
# sizes of all of them at once.
transferCheckCopy() {
  local first=$1 rel i
  local -a there=() args=() sizes=()
  for rel in "${files[@]:first:2000}"; do
    if [[ -f $dest/$rel && ! -L $dest/$rel ]]; then
      there+=("$rel")
      args+=("$dir/$rel" "$dest/$rel")
    fi
  done
  ((${#there[@]} > 0)) || return 0
  # %s and a line feed: names never hold one here.
  mapfile -t sizes < <(stat -L -c '%s' -- "${args[@]}" 2>/dev/null)
  ((${#sizes[@]} == ${#args[@]})) || return 0
  for i in "${!there[@]}"; do
    [[ ${sizes[2 * i]} != "${sizes[2 * i + 1]}" ]] || whole[${there[i]}]=1
  done
}

# transferEntryNames <canonical directory>: sets the caller's array `names`
# to the directory's entries but "." and "..", sorted by the locale's
# collation as `ls -A` sorts them, which the shell's own pattern expansion
# does without a process. 1, with the complaint of ls, when the directory
# cannot be listed. The caller's glob options come back as they were; a
# GLOBIGNORE of the caller would hide entries from the expansion, so then
# find and sort list them instead (NUL-terminated: a name with a line feed
# stays whole and is refused instead of being read as two names).
transferEntryNames() {
  local - dir=$1 null=-u dot=-u fail=-u
  local -a paths
  names=()
  if [[ ! -r $dir || ! -x $dir ]]; then
    ls -A -- "$dir" >/dev/null
    return 1
  fi
  if [[ -n ${GLOBIGNORE-} ]]; then
    mapfile -d '' -t names < <(find "$dir" -mindepth 1 -maxdepth 1 -printf '%f\0' | sort -z)
    return 0
  fi
  shopt -q nullglob && null=-s
  shopt -q dotglob && dot=-s
  shopt -q failglob && fail=-s
  set +f
  shopt -s nullglob dotglob
  shopt -u failglob
  paths=("${dir%/}"/*)
  shopt "$null" nullglob
  shopt "$dot" dotglob
  shopt "$fail" failglob
  names=("${paths[@]#"${dir%/}/"}")
}
