# shellcheck shell=bash
#
# What the install needs of the machine and the home before it changes
# anything: a user of its own, the commands it runs, a home it can serve,
# places in it that nobody else can change, and a umask under which nobody
# else can change what it makes.
#
# Offers: userServed, requireCommands, homeServable, placesSafe,
#   restrictUmask. Each of the checks is 1, with its variable set to the
#   line that says why, when the install may not go on; install then ends
#   with nothing changed.
# Globals: USER_UMASK (the user's own, for the application).
# Needs: the library's OwnershipServesUser, OwnershipPlacesProblem; iconv.

# userServed <variable>: 1 when the install would not serve the user who
# runs it (OwnershipServesUser): root's install would register icons and
# menus for the whole system, and with another user's HOME (sudo -E) leave
# files there that the user can no longer change. The line says what to do
# instead, whole, as it is shown.
userServed() {
  OwnershipServesUser && return 0
  printf -v "$1" '%s' "Korvel installs for one user: run it as that user, without sudo"
  return 1
}

# The commands install runs, with the package that brings each where its name
# does not say it. They are looked for before anything is changed: a missing
# one would otherwise fail half-way, "command not found", with the install
# going on as if nothing had happened.
REQUIRED_COMMANDS=(
  cp:coreutils mkdir:coreutils rm:coreutils rmdir:coreutils readlink:coreutils
  ls:coreutils sort:coreutils dirname:coreutils touch:coreutils
  chmod:coreutils chown:coreutils mv:coreutils ln:coreutils sleep:coreutils nohup:coreutils
  find:findutils grep:grep sed:sed
  pgrep:procps flock:util-linux setsid:util-linux
  xdg-icon-resource:xdg-utils xdg-desktop-menu:xdg-utils xdg-mime:xdg-utils
  fc-cache:fontconfig iconv:libc-bin dd:coreutils stat:coreutils tr:coreutils
  getent:libc-bin id:coreutils head:coreutils
)

# requireCommands <variable>: 1 when a command is missing, with the variable
# naming every missing command and its package.
requireCommands() {
  local entry
  local -a missing=()
  for entry in "${REQUIRED_COMMANDS[@]}"; do
    command -v -- "${entry%%:*}" >/dev/null 2>&1 || missing+=("${entry%%:*} (${entry#*:})")
  done
  ((${#missing[@]} > 0)) || return 0
  local IFS=,
  printf -v "$1" '%s' "a command it needs is missing:${missing[*]/#/ }"
  return 1
}

# homeServable <variable>: 1 when the home directory is one the
# installation cannot serve: the menu entry and
# brenmoor: links start the application by its path in the home, and a
# desktop entry carries only an absolute path, in UTF-8, without control
# characters (the install log, one path per line, takes no line feed either).
# Exec= writes a "%" as "%%", as the format says, but GLib, which finds the
# handler of links for GNOME and the browsers, looks for the program under
# the name with "%%" and takes the entry for a broken one. The home is named
# with the shell's quoting, which shows such characters.
homeServable() {
  local reason=""
  if [[ ${HOME-} != /* ]]; then
    reason="is not an absolute path"
  elif ! homeHasNoControls; then
    reason="holds a control character, which no menu entry can carry"
  elif ! printf '%s' "$HOME" | iconv -f UTF-8 -t UTF-8 >/dev/null 2>&1; then
    reason="is not valid UTF-8, which a menu entry needs"
  elif [[ $HOME == *%* ]]; then
    reason='holds "%", with which desktops cannot start a program from a menu entry'
  else
    return 0
  fi
  printf -v "$1" '%s' "the home directory ${HOME@Q} ${reason}"
  return 1
}

# placesSafe <variable>: 1 when a place the install writes into, or a
# directory on the way there, is one that another user could change
# (OwnershipPlacesProblem): a ~/Korvel there would have its
# Korvel replaced, and the user's next link would run what another put there.
placesSafe() {
  OwnershipPlacesProblem "$1" "${HOME}/${APP_DIR}" "${HOME}/${SETTINGS_DIR}"
}

# homeHasNoControls: 0 unless HOME holds a control character, byte by byte
# whatever the locale.
homeHasNoControls() {
  local LC_ALL=C
  [[ $HOME != *[[:cntrl:]]* ]]
}

# restrictUmask: takes write permission for group and others out of the
# umask for all the install makes and runs (the log, ~/Korvel, the entry,
# icons, settings, fonts, caches): with a permissive one (000), another user
# could replace files in ~/Korvel that the user runs later. A stricter umask
# stays as it is. The user's own goes back for the application
# (startInstalledApplication).
restrictUmask() {
  # shellcheck disable=SC2034 # install's startInstalledApplication reads it
  USER_UMASK=$(umask)
  umask go-w
}
