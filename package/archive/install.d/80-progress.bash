# shellcheck shell=bash
#
# What a user at a terminal sees while the install runs and when it is done:
# the share of the application copied, on one line that updates in place,
# and the closing line that says where Korvel went and how to remove it.
# Nothing of it where standard error is no terminal: a script's log stays
# clean, and a desktop shows the outcome as a notification.
#
# Offers: copyProgressStart, copyProgressStop, reportInstalled.
# Globals: COPY_PROGRESS_PID (the running display), SPACE_NEEDED (the
#   application's bytes, from homeHasRoom).
# Needs: du, sleep.

COPY_PROGRESS_PID=

# copyProgressStart: shows "Copying Korvel to ~/Korvel... N%" until
# copyProgressStop, N the share of the application's bytes in ~/Korvel, a
# few times a second; at most 99 until the copy has ended.
copyProgressStart() {
  [[ -t 2 ]] && ((${SPACE_NEEDED:-0} > 0)) || return 0
  copyProgressShow "${HOME}/${APP_DIR}" "$SPACE_NEEDED" &
  COPY_PROGRESS_PID=$!
}

# copyProgressShow <directory> <bytes>: the display's loop.
copyProgressShow() {
  local copied share
  trap 'exit 0' TERM
  while true; do
    copied=$(du -s -B1 --apparent-size -- "$1" 2>/dev/null) || copied=0
    copied=${copied%%[[:space:]]*}
    [[ $copied =~ ^[0-9]+$ ]] || copied=0
    share=$((copied * 100 / $2))
    ((share <= 99)) || share=99
    printf '\rCopying Korvel to ~/%s... %d%%' "${APP_DIR}" "$share" >&2
    sleep 0.2
  done
}

# copyProgressStop: ends the display, its line making way for what follows.
copyProgressStop() {
  [[ -n $COPY_PROGRESS_PID ]] || return 0
  kill -TERM "$COPY_PROGRESS_PID" 2>/dev/null
  wait "$COPY_PROGRESS_PID" 2>/dev/null
  COPY_PROGRESS_PID=
  printf '\r\033[K' >&2
}

# reportInstalled: the closing line on a terminal.
reportInstalled() {
  [[ -t 2 ]] || return 0
  printf 'Korvel is installed in ~/%s; to remove it, run ~/%s/uninstall\n' "${APP_DIR}" "${APP_DIR}" >&2
}
