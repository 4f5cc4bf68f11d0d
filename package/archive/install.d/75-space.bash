# shellcheck shell=bash
#
# The room the install needs in the home, asked of its file system before
# anything is written there.
#
# Offers: homeHasRoom.
# Globals: INSTALL_DIR (the unpacked archive), the package identity,
#   SPACE_NEEDED (set: the application's bytes).
# Needs: common (HomePath); du, stat.

# The application's bytes, once homeHasRoom has counted them.
SPACE_NEEDED=0

# homeHasRoom <variable>: 1, the variable set to the shortage with both
# figures, when the file
# system that is to hold ~/Korvel has less room than the application takes
# (the fonts, a few hundred kilobytes, go beside it): a home that fills up part way would leave a broken copy behind
# and the earlier installation removed. An earlier installation there counts
# as room, as it goes before the copy. Where the figures cannot be had, the
# copy goes ahead and names its own failure.
homeHasRoom() {
  local target="${HOME}/${APP_DIR}" needed earlier=0 free
  [[ -d $target && ! -L $target ]] || target=$HOME
  needed=$(spaceApparentBytes "${INSTALL_DIR}/${APP_DIR}") || return 0
  # shellcheck disable=SC2034 # 80-progress.bash's copyProgressStart reads it
  SPACE_NEEDED=$needed
  # On the file system of the unpacked archive, the application is moved
  # there, not copied (InstallMove), and takes no more room.
  spaceSameFileSystem "${INSTALL_DIR}/${APP_DIR}" "$target" && return 0
  free=$(spaceAvailableBytes "$target") || return 0
  if [[ $target != "$HOME" && -f $target/install.log ]]; then
    earlier=$(spaceApparentBytes "$target") || earlier=0
  fi
  ((free + earlier < needed)) || return 0
  printf -v "$1" '%s' "$(spaceShortage "$needed" "$free" "$(HomePath "$target")")"
  return 1
}

# spaceSameFileSystem <path> <path>: 0 when both lie on one file system.
spaceSameFileSystem() {
  local devices
  devices=$(stat -c %d -- "$1" "$2" 2>/dev/null) || return 1
  [[ ${devices%$'\n'*} == "${devices#*$'\n'}" ]]
}

# spaceApparentBytes <path>...: prints the bytes the files below the paths
# hold together, as a copy writes them.
spaceApparentBytes() {
  local total
  total=$(du -s -c -B1 --apparent-size -- "$@" 2>/dev/null | tail -n 1) || return 1
  total=${total%%[[:space:]]*}
  [[ $total =~ ^[0-9]+$ ]] || return 1
  printf '%s\n' "$total"
}

# spaceAvailableBytes <directory>: prints the bytes an ordinary user may still
# write in the directory's file system.
spaceAvailableBytes() {
  local figures
  figures=$(stat -f -c '%a %S' -- "$1" 2>/dev/null) || return 1
  [[ $figures =~ ^([0-9]+)\ ([0-9]+)$ ]] || return 1
  printf '%s\n' "$((BASH_REMATCH[1] * BASH_REMATCH[2]))"
}

# spaceShortage <needed> <free> <place>: prints "it needs N MB in PLACE, M MB
# free", the need rounded up and the free space down to whole megabytes
# (10^6 bytes), so that a shortage never reads as enough.
spaceShortage() {
  printf 'it needs %d MB in %s, %d MB free\n' "$((($1 + 999999) / 1000000))" "$3" "$(($2 / 1000000))"
}
