# shellcheck shell=bash
#
# What a user sees while the install runs and when it is done: the share of
# the application copied, on one line of the terminal that updates in place,
# or without a terminal in the progress notification that the payload header
# showed (its holder's pipe is KORVEL_PROGRESS_FD; see the library's report
# module); and on a terminal the closing line that says where Korvel went
# and how to remove it. Nothing of it where standard error is no terminal
# and no such notification is up: a script's log stays clean.
#
# Offers: copyProgressStart, copyProgressStop, reportInstalled.
# Globals: COPY_PROGRESS_PID (the running display), SPACE_NEEDED (the
#   application's bytes, from homeHasRoom), KORVEL_PROGRESS_FD (read, and
#   closed and unset once the copy is done).
# Needs: du, sleep; the library (ReportProgress).

COPY_PROGRESS_PID=

# copyProgressStart: shows "Copying Korvel to ~/Korvel... N%" until
# copyProgressStop, N the share of the application's bytes in ~/Korvel, a
# few times a second; at most 99 until the copy has ended.
copyProgressStart() {
  ((${SPACE_NEEDED:-0} > 0)) || return 0
  if [[ -t 2 ]]; then
    copyProgressShow "${HOME}/${APP_DIR}" "$SPACE_NEEDED" terminal &
  elif copyProgressNotified; then
    copyProgressShow "${HOME}/${APP_DIR}" "$SPACE_NEEDED" notification &
  else
    return 0
  fi
  COPY_PROGRESS_PID=$!
}

# copyProgressNotified: 0 when KORVEL_PROGRESS_FD is the pipe to the progress
# notification's holder; only a pipe is written to, whatever the variable
# names.
copyProgressNotified() {
  [[ ${KORVEL_PROGRESS_FD-} =~ ^[0-9]+$ && -p /dev/fd/$KORVEL_PROGRESS_FD ]]
}

# copyProgressShare <directory> <bytes>: prints the share of the bytes that
# the directory holds, 0 to 100.
copyProgressShare() {
  local copied share
  copied=$(du -s -B1 --apparent-size -- "$1" 2>/dev/null) || copied=0
  copied=${copied%%[[:space:]]*}
  [[ $copied =~ ^[0-9]+$ ]] || copied=0
  share=$((copied * 100 / $2))
  ((share <= 100)) || share=100
  printf '%d\n' "$share"
}

# copyProgressShow <directory> <bytes> <terminal|notification>: the
# display's loop; the notification is told of a share that has changed only.
copyProgressShow() {
  local share told=""
  trap 'exit 0' TERM
  while true; do
    share=$(copyProgressShare "$1" "$2")
    ((share <= 99)) || share=99
    if [[ $3 == terminal ]]; then
      printf '\rCopying Korvel to ~/%s... %d%%' "${APP_DIR}" "$share" >&2
    elif [[ $share != "$told" ]]; then
      ReportProgress "$share" "Copying Korvel to ~/${APP_DIR}..."
      told=$share
    fi
    sleep 0.2
  done
}

# copyProgressStop: ends the display, its line making way for what follows;
# the notification gets the share that the copy reached, and nothing more
# from this script: the pipe closes here, so that nothing started later
# holds it open.
copyProgressStop() {
  if [[ -n $COPY_PROGRESS_PID ]]; then
    kill -TERM "$COPY_PROGRESS_PID" 2>/dev/null
    wait "$COPY_PROGRESS_PID" 2>/dev/null
    COPY_PROGRESS_PID=
    if [[ -t 2 ]]; then
      printf '\r\033[K' >&2
    elif ((${SPACE_NEEDED:-0} > 0)); then
      ReportProgress "$(copyProgressShare "${HOME}/${APP_DIR}" "$SPACE_NEEDED")" "Copying Korvel to ~/${APP_DIR}..."
    fi
  fi
  if copyProgressNotified; then
    exec {KORVEL_PROGRESS_FD}>&-
  fi
  unset KORVEL_PROGRESS_FD
}

# reportInstalled: the closing line on a terminal.
reportInstalled() {
  [[ -t 2 ]] || return 0
  printf 'Korvel is installed in ~/%s; to remove it, run ~/%s/uninstall\n' "${APP_DIR}" "${APP_DIR}" >&2
}
