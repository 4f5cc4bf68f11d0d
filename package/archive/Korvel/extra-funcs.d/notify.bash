# shellcheck shell=bash
#
# Telling the user the outcome: one line on standard error and, where no
# terminal shows it, a notification on the desktop.
#
# Offers: ReportFailure, ReportSuccess.
# Globals: KORVEL_NOTIFICATION (the id of the notification to replace; set
#   by the payload header, updated here).
# Needs: gdbus, timeout, id.

# A package started from a file manager has no terminal to show what
# happened, and the user would start it again. So besides the line on
# standard error, the outcome goes to the desktop's notification service
# whenever standard error is no terminal. The payload header shows the first
# notification, "Installing Korvel...", and hands its id on in
# KORVEL_NOTIFICATION, so that the outcome replaces it.
#
# Only a failure stays in the desktop's message list until the user dismisses
# it. "Installing Korvel..." and "Korvel is installed" are transient: they
# show and go, so that installs do not pile up there, and a progress
# notification whose id was lost (a service slower than the bound answers
# after the header gave up) does not stay beside the outcome. Each names the
# installed icon, where there is one, and the menu entry, so that the desktop
# shows them as Korvel's.

# reportNotification <text> <urgency 0|1|2>: shows the text as a notification, in place
# of the one whose id KORVEL_NOTIFICATION holds, and keeps the new id there.
# Urgency 2 (critical) stays until dismissed; the others are transient and
# expire. Nothing when standard error is a terminal or no session bus is
# known (asking GLib to find one could start a bus of its own). A missing,
# slow or hung service costs at most 5 seconds (3 for the call itself, the
# rest for the connection) and is not reported. Texts go to gdbus as quoted
# strings, so no text is read as another type.
reportNotification() {
  local text=${1-} urgency=${2:-1} id=${KORVEL_NOTIFICATION:-0} icon reply
  local hints expire=0
  [[ ! -t 2 ]] || return 0
  [[ -n ${DBUS_SESSION_BUS_ADDRESS-} || -S ${XDG_RUNTIME_DIR-}/bus ]] || return 0
  [[ $id =~ ^[0-9]+$ ]] || id=0
  [[ $urgency =~ ^[0-2]$ ]] || urgency=1
  hints="'urgency': <byte ${urgency}>, 'desktop-entry': <'Korvel'>"
  if ((urgency != 2)); then
    hints+=", 'transient': <true>"
    expire=10000
  fi
  icon=$(reportNotificationIcon)
  reply=$(timeout 5 gdbus call --session --timeout 3 \
    --dest org.freedesktop.Notifications --object-path /org/freedesktop/Notifications \
    --method org.freedesktop.Notifications.Notify \
    '"Korvel"' "uint32 ${id}" "$(reportGvariantString "$icon")" "$(reportGvariantString "$text")" '""' '@as []' \
    "{${hints}}" "int32 ${expire}" 2>/dev/null) || return 0
  # The reply reads "(uint32 7,)".
  reply=${reply#*uint32 }
  reply=${reply%%,*}
  [[ ! $reply =~ ^[0-9]+$ ]] || KORVEL_NOTIFICATION=$reply
  return 0
}

# reportNotificationIcon: prints the path of the application icon as install
# registers it (the largest size), when it is there: before a first install,
# and after a failed one, there is none to show.
reportNotificationIcon() {
  local icon="${XDG_DATA_HOME:-${HOME:-}/.local/share}/icons/hicolor/128x128/apps/Brenmoor.png"
  [[ -f $icon ]] || icon=""
  printf '%s\n' "$icon"
}

# reportGvariantString <text>: prints the text as a GVariant string, in double
# quotes, its backslashes and double quotes escaped.
reportGvariantString() {
  local text=${1//\\/\\\\}
  printf '"%s"\n' "${text//\"/\\\"}"
}

# ReportFailure <reason>: the one line that names why the installation
# failed, on standard error, and as a notification. The tools' own complaints
# stand before it.
ReportFailure() {
  printf 'Korvel could not be installed: %s\n' "${1-}" >&2
  reportNotification "Korvel could not be installed: ${1-}" 2
}

# ReportSuccess: tells a user without a terminal that the installation is
# done; a terminal already shows the banner and nothing went wrong.
ReportSuccess() {
  reportNotification "Korvel is installed" 1
}
