# Reads what dbus-monitor printed of the org.freedesktop.Notifications
# interface and the method returns, and prints one line for each event (see
# real_desktop_notification_events in session.bash). A call is a header line
# followed by its arguments, one a line, until the next header.

function field(line, key,    rest) {
  if (!match(line, " " key "=[^ ]*")) return ""
  rest = substr(line, RSTART + length(key) + 2, RLENGTH - length(key) - 2)
  sub(/;$/, "", rest)
  return rest
}

function flush() {
  if (kind == "Notify") {
    key = sender " " serial
    pending[key] = "Notify " args[2] " " args[4] " " args[n]
    order[++calls] = key
  } else if (kind == "CloseNotification") {
    print "CloseNotification " args[1]
  } else if (kind == "NotificationClosed") {
    event = "NotificationClosed " args[1] " " args[2]
    # GNOME's service passes on the shell's signal: the same event twice. A
    # notification given out before the watch began (an earlier test's,
    # which the desktop may still close a while later) is not this watch's.
    if (!(event in closed) && (args[1] in given)) print event
    closed[event] = 1
  } else if (kind == "return" && (destination " " reply) in pending) {
    print pending[destination " " reply] " -> " args[1]
    given[args[1]] = 1
    delete pending[destination " " reply]
  }
  kind = ""
  n = 0
  depth = 0
  split("", args)
}

/^(method call|signal|method return|error) / {
  flush()
  member = field($0, "member")
  if ($1 == "method" && $2 == "call" && field($0, "destination") == "org.freedesktop.Notifications" &&
      (member == "Notify" || member == "CloseNotification")) {
    kind = member
    sender = field($0, "sender")
    serial = field($0, "serial")
  } else if ($1 == "signal" && member == "NotificationClosed") {
    kind = member
  } else if ($1 == "method" && $2 == "return") {
    kind = "return"
    destination = field($0, "destination")
    reply = field($0, "reply_serial")
  }
  next
}

kind != "" {
  line = $0
  sub(/^ +/, "", line)
  # Only the plain values at the top: the array of actions and the hints'
  # dictionary open and close on lines of their own, and what they hold is
  # left out.
  if (line ~ /^[\])]/) {
    depth--
  } else if (line ~ /[[(]$/) {
    depth++
  } else if (depth == 0 && line ~ /^(string|uint32|int32) /) {
    sub(/^(string|uint32|int32) /, "", line)
    args[++n] = line
  }
}

END {
  flush()
}
