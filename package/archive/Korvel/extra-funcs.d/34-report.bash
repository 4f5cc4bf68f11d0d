# shellcheck shell=bash
#
# Telling the user the outcome: one line on standard error and, where no
# terminal shows it, a notification on the desktop.
#
# Offers: ReportFailure, ReportSuccess, ReportNotice, ReportProgressStart,
#   ReportProgress.
# Globals: KORVEL_NOTIFICATION (the id of the notification to replace; set
#   by the payload header, updated here), KORVEL_PROGRESS_FD (the descriptor
#   that takes the share done; set here for the payload header, read by
#   install), KORVEL_LAUNCHER (the launcher's path, where it runs; read).
# Needs: gdbus, timeout; gjs and setsid where found; no other module (the
#   payload header joins it in).

# A package started from a file manager has no terminal to show what
# happened, and the user would start it again. So besides the line on
# standard error, the outcome goes to the desktop's notification service
# whenever standard error is no terminal. The payload header shows the first
# notification, "Installing Korvel...", and hands its id on in
# KORVEL_NOTIFICATION, so that the outcome takes its place.
#
# The outcome closes "Installing Korvel..." (CloseNotification) and comes as
# a new notification, rather than replacing it through its id: a server
# shows a replacement only as the notification it replaces was shown, and
# KDE Plasma, which ends a notification after its own time (5 s, shorter
# than an install) where it has no expiry of its own, then updates the
# ended one in its history without a popup; a new notification pops up on
# every desktop, however long the install took. Closed by its sender, the progress notification leaves
# the history too, so one install leaves at most its outcome there.
#
# Only a failure stays in the desktop's message list until the user dismisses
# it. "Korvel is installed" and the notices are transient: they show and go,
# so that installs do not pile up there. Each names the installed icon,
# where there is one, and the menu entry, so that the desktop shows them as
# Korvel's.
#
# The progress notification, "Installing Korvel...", has to stay up until
# the outcome comes, however long the install takes: a desktop's own time
# ends it after 5 s on KDE Plasma and 8 s on Cinnamon and MATE. So where the
# launcher sends (below), it comes without expiry (0) and without the
# transient hint, with the share done as its "value" hint (0 to 100, the
# share the terminal shows: unpacking, then copying) and, as its body, the
# terminal's line ("Unpacking Korvel... 42%": most servers draw no bar for
# the hint, and xfce4-notifyd draws a bare one in place of the text, so it
# gets none), and the launcher's holder of it updates it in place from the
# shares the header and install write to KORVEL_PROGRESS_FD
# (ReportProgress), a few times a second at most and every 2 s at least
# (an update starts a server's time for it anew: Cinnamon takes the banner
# of one without expiry away after 4 s otherwise). Such a notification
# would stay for good where its install ended without an outcome, so the
# holder closes it whenever the writing end of that pipe closes without the
# outcome's sender taking over (install, the header and the launcher ended,
# SIGKILL included), after 10 minutes, and where the service took it in
# only after the bound; it never updates one that the user dismissed. Without the launcher, nobody would be
# left to close it: gdbus then sends it as a notice, transient and with the
# desktop's own time, and without updates.
#
# Two sets of rules send notifications: this module, in the library and in
# the payload header (package/assemble joins it into the header, which runs
# before the archive is unpacked), and the launcher's
# (launcher/src/notification.cpp). Both follow the same rules: the hints,
# the expiry, the icon, how a text is shown, and that a notification closes
# the one before it and comes anew (the launcher's come before any other, so
# it has none to close). So this module needs nothing but bash, coreutils
# and gdbus, and none of the library's other modules.
# tests/e2e/notifications.bats sends one table of texts and icons through
# the header, the library and the launcher and holds them to one result.

# A notification's sender stays on the bus while the notification is up:
# GNOME Shell (46 and later) ties a notification of an application it knows
# (by the desktop-entry hint, or the application name matching
# Korvel.desktop) to its sender's bus name, and takes it away as soon as
# that name leaves the bus, 38 ms after the Notify of a one-shot gdbus call:
# a reinstall's outcome and every failure would never show. gdbus cannot
# stay after its call, so where the launcher runs (KORVEL_LAUNCHER, its path,
# which it exports to the payload), it sends the notification: it speaks to
# the bus itself, and a child of its own stays there until the notification
# is closed (the progress one by the outcome, a success after its banner, a
# failure when the user dismisses it), the next notification of Korvel's
# takes over, the session ends, or 10 minutes have passed. It follows the
# same rules; without it (an uninstall, a script run on its own), gjs
# sends where it is there (below), and gdbus elsewhere, as a notification
# that other desktops show alike.
#
# reportNotificationRules <urgency> <hints var> <expiry var>: the rule of
# hints and expiry. Urgency 2 (critical) is a failure: it stays until the
# user dismisses it (expiry 0). Anything else sent by gdbus, a progress
# notification too, is transient and goes after the desktop's own time (-1),
# the one the user set for every application's notifications.
reportNotificationRules() {
  local rule_hints="'urgency': <byte ${1}>, 'desktop-entry': <'Korvel'>" rule_expire=-1
  if (($1 == 2)); then
    rule_expire=0
  else
    rule_hints+=", 'transient': <true>"
  fi
  printf -v "$2" '%s' "$rule_hints"
  printf -v "$3" '%s' "$rule_expire"
}

# reportNotificationLauncher: 0 where the launcher runs and can send.
reportNotificationLauncher() {
  [[ ${KORVEL_LAUNCHER-} == /* && -f $KORVEL_LAUNCHER && -x $KORVEL_LAUNCHER ]]
}

# reportNotificationAsked: 0 where a notification is to be sent at all:
# standard error is no terminal and a session bus is known (asking GLib to
# find one could start a bus of its own).
reportNotificationAsked() {
  [[ ! -t 2 ]] && [[ -n ${DBUS_SESSION_BUS_ADDRESS-} || -S ${XDG_RUNTIME_DIR-}/bus ]]
}

# reportNotification <text> <urgency 0|1|2> [aside]: shows the text as a new
# notification in place of the one whose id KORVEL_NOTIFICATION holds, which
# it closes first, and keeps the new id there. With `aside` (a second
# start's notice, while another install runs) it replaces nothing and its
# sender leaves the name of Korvel's newest sender to the one that has it:
# taking it would end that sender, and in GNOME Shell the other install's
# progress notification with it. Nothing when standard error
# is a terminal or no session bus is known. A missing, slow or hung service costs at most 5 seconds
# a call (3 for the call itself, the rest for the connection) and is not
# reported. Texts go to gdbus as quoted strings, so no text is read as
# another type.
reportNotification() {
  local text urgency=${2:-1} id=${KORVEL_NOTIFICATION:-0} icon reply
  local hints expire
  local -a aside=()
  reportNotificationAsked || return 0
  [[ $id =~ ^[0-9]+$ ]] || id=0
  if [[ ${3-} == aside ]]; then
    aside=(aside)
    id=0
  fi
  [[ $urgency =~ ^[0-2]$ ]] || urgency=1
  reportNotificationRules "$urgency" hints expire
  if reportNotificationLauncher; then
    # The launcher takes the name as its call to send. Bounded by the
    # launcher itself; the timeout is for a file that is no longer the
    # launcher.
    # shellcheck disable=SC2016 # the inner shell expands its own arguments
    reply=$(timeout 15 bash -c 'exec -a korvel-notification-sender "$0" "$@"' \
      "$KORVEL_LAUNCHER" "$id" "$urgency" "${1-}" "${aside[@]}" 2>/dev/null) || return 0
    [[ ! $reply =~ ^[0-9]+$ ]] || KORVEL_NOTIFICATION=$reply
    return 0
  fi
  text=$(reportNotificationShown "${1-}")
  icon=$(reportNotificationIcon)
  if reportNotificationHolderFound; then
    { IFS= read -r -t 6 reply || :; } < <(reportNotificationHold "$id" "{${hints}}" "$expire" "$icon" "$text" "${aside[@]}")
    [[ ! $reply =~ ^[0-9]+$ ]] || KORVEL_NOTIFICATION=$reply
    return 0
  fi
  ((id == 0)) || reportNotificationClose "$id"
  reply=$(timeout 5 gdbus call --session --timeout 3 \
    --dest org.freedesktop.Notifications --object-path /org/freedesktop/Notifications \
    --method org.freedesktop.Notifications.Notify \
    '"Korvel"' "uint32 0" "$(reportGvariantString "$icon")" "$(reportGvariantString "$text")" '""' '@as []' \
    "{${hints}}" "int32 ${expire}" 2>/dev/null) || return 0
  # The reply reads "(uint32 7,)".
  reply=${reply#*uint32 }
  reply=${reply%%,*}
  [[ ! $reply =~ ^[0-9]+$ ]] || KORVEL_NOTIFICATION=$reply
  return 0
}

# ReportProgressStart <text>: shows the text as the progress notification
# (urgency 1, the share done 0) in place of the one whose id
# KORVEL_NOTIFICATION holds, and keeps the new id there. Where the launcher
# sends it, KORVEL_PROGRESS_FD is then the writing end of the pipe its holder
# reads the shares from (ReportProgress); the caller exports it to those
# that write, and its end, by any end of theirs, closes the notification.
# Nothing when standard error is a terminal or no session bus is known.
ReportProgressStart() {
  local id=${KORVEL_NOTIFICATION:-0} reply="" writer reader held
  unset KORVEL_PROGRESS_FD
  reportNotificationAsked || return 0
  if ! reportNotificationLauncher; then
    reportNotification "${1-}" 1
    return 0
  fi
  [[ $id =~ ^[0-9]+$ ]] || id=0
  # The sender's standard input is the pipe; its standard output, the id.
  # Both ends are taken over at once, as bash closes a coprocess's own when
  # it ends. They are closed on exec, and so is every copy bash makes of
  # them, so the writing end is opened anew, for tar and install to inherit:
  # for reading too, which never waits for a reader to come, as opening it
  # for writing alone would where the sender has ended already. The sender
  # bounds itself; the read's bound is for a file that is no longer the
  # launcher.
  coproc KORVEL_PROGRESS_SENDER {
    exec -a korvel-notification-sender "$KORVEL_LAUNCHER" "$id" 1 "${1-}" progress 2>/dev/null
  }
  exec {held}>&"${KORVEL_PROGRESS_SENDER[1]}" {reader}<&"${KORVEL_PROGRESS_SENDER[0]}"
  { exec {writer}<>"/proc/self/fd/$held"; } 2>/dev/null || writer=""
  exec {held}>&-
  IFS= read -r -t 15 reply <&"$reader" || :
  exec {reader}<&-
  if [[ $reply =~ ^[0-9]+$ ]]; then
    KORVEL_NOTIFICATION=$reply
    KORVEL_PROGRESS_FD=$writer
  elif [[ -n $writer ]]; then
    exec {writer}>&-
  fi
  return 0
}

# ReportProgress <share> <phase>: hands the share done (0 to 100) and the
# phase ("Unpacking Korvel...") to the progress notification's holder, where
# ReportProgressStart made one; it shows a few of them a second at most.
# A holder that has gone makes the write fail, which ends nothing here.
ReportProgress() {
  [[ ${KORVEL_PROGRESS_FD-} =~ ^[0-9]+$ && ${1-} =~ ^[0-9]+$ ]] || return 0
  (
    trap '' PIPE
    printf '%s %s\n' "$1" "${2-}" >&"$KORVEL_PROGRESS_FD"
  ) 2>/dev/null
  return 0
}

# Without the launcher, gjs sends where it is there, for the same reason:
# GNOME Shell, which takes a notification away with its sender, needs gjs,
# and a gjs program can stay on the bus where gdbus cannot. The program
# (reportNotificationHolderProgram) follows the launcher's holder: it takes
# over the sender's name from the one before, waits (2 s at most) until that
# one has left the bus, closes the notification before, sends, prints the
# id and stays until its notification is closed, the next sender takes the
# name, the session bus goes or 10 minutes have passed; until the id is
# known, 5 s at most. Meanwhile, where GNOME Shell shows it at urgency 1,
# it shows it anew (closes it and sends it again) 5 s after the user was
# first active since it was sent, as the shell's idle monitor tells, or
# every 6 s where that cannot be asked, as the launcher's holder does
# (launcher/src/notification.cpp, kBannerAgainMs: the shell may leave a
# banner queued for good once the one before it has gone). It runs in a session of its own, without the caller's
# descriptors (a lock held open by it would keep the next install waiting),
# so nothing of the caller's waits for it. Texts, the icon and the hints go
# as its arguments, never into the program.

# reportNotificationHolderFound: 0 where gjs can send and stay.
reportNotificationHolderFound() {
  command -v gjs >/dev/null 2>&1 && command -v setsid >/dev/null 2>&1
}

# reportNotificationHold <previous id> <hints> <expiry> <icon> <text>: starts
# the gjs sender, detached; its line on standard output is the id.
reportNotificationHold() {
  local fd program
  program=$(reportNotificationHolderProgram)
  for fd in /proc/self/fd/*; do
    fd=${fd##*/}
    if [[ $fd =~ ^[0-9]+$ ]] && ((fd > 2)); then
      exec {fd}>&-
    fi
  done 2>/dev/null
  # shellcheck disable=SC2016 # the inner shell expands its own arguments
  exec setsid -f bash -c 'cd / && exec -a korvel-notification-holder gjs -c "$@"' bash "$program" "$@" \
    </dev/null 2>/dev/null
}

# reportNotificationHolderProgram: prints the gjs program; its arguments are
# reportNotificationHold's.
reportNotificationHolderProgram() {
  cat <<'EOF'
const {GLib, Gio} = imports.gi;
const [previous, hintsText, expiry, icon, text, aside] = ARGV;
const NAME = 'org.korvel.Installer.Notification';
const FDO = 'org.freedesktop.Notifications', FDO_PATH = '/org/freedesktop/Notifications';
const BUS = 'org.freedesktop.DBus', BUS_PATH = '/org/freedesktop/DBus';
const loop = new GLib.MainLoop(null, false);
let bus = null, id = 0, replaced = 0, handOver = 0, sent = false;
let bound = GLib.timeout_add_seconds(GLib.PRIORITY_DEFAULT, 5, () => loop.quit());
const call = (dest, path, iface, method, args, then) =>
  bus.call(dest, path, iface, method, args, null, Gio.DBusCallFlags.NONE, 3000, null, (c, result) => {
    let reply = null;
    try {
      reply = c.call_finish(result).deep_unpack();
    } catch (e) {}
    then(reply);
  });
const watch = (sender, iface, member, path, arg0, then) =>
  bus.signal_subscribe(sender, iface, member, path, arg0, Gio.DBusSignalFlags.NONE,
    (c, s, p, i, m, args) => then(args.deep_unpack()));
const hints = GLib.Variant.parse(new GLib.VariantType('a{sv}'), hintsText, null, null).deep_unpack();
const shown = replaces => new GLib.Variant('(susssasa{sv}i)',
  ['Korvel', replaces, icon, text, '', [], hints, Number(expiry)]);
const IDLE = 'org.gnome.Mutter.IdleMonitor', IDLE_PATH = '/org/gnome/Mutter/IdleMonitor/Core';
let watchesIdle = true;
const after = (ms, then) => GLib.timeout_add(GLib.PRIORITY_DEFAULT, Math.max(0, Math.round(ms)), () => (then(), false));
const idleTime = then =>
  bus.call(IDLE, IDLE_PATH, IDLE, 'GetIdletime', null, null, Gio.DBusCallFlags.NONE, 1000, null, (c, result) => {
    let idle = null;
    try {
      idle = Number(c.call_finish(result).deep_unpack()[0]);
    } catch (e) {}
    then(idle);
  });
const awaitActivity = () => {
  const sentAt = GLib.get_monotonic_time() / 1000;
  const poll = () => idleTime(idle => {
    const since = GLib.get_monotonic_time() / 1000 - sentAt;
    if (idle === null || !watchesIdle) {
      watchesIdle = false;
      after(6000 - since, showAnew);
    } else if (idle < since) {
      after(5000 - idle, showAnew);
    } else {
      after(1000, poll);
    }
  });
  if (watchesIdle) after(1000, poll);
  else after(6000, showAnew);
};
const showAnew = () => {
  replaced = id;
  call(FDO, FDO_PATH, FDO, 'CloseNotification', new GLib.Variant('(u)', [id]), () =>
    call(FDO, FDO_PATH, FDO, 'Notify', shown(0), reply => {
      if (!reply || !reply[0]) {
        loop.quit();
        return;
      }
      id = reply[0];
      awaitActivity();
    }));
};
const notify = () => call(FDO, FDO_PATH, FDO, 'Notify', shown(0), reply => {
  if (!reply || !reply[0]) {
    loop.quit();
    return;
  }
  id = reply[0];
  print(id);
  GLib.source_remove(bound);
  bound = GLib.timeout_add_seconds(GLib.PRIORITY_DEFAULT, 600, () => loop.quit());
  if (hints.urgency && hints.urgency.unpack() === 1)
    call(FDO, FDO_PATH, FDO, 'GetServerInformation', null, server => {
      if (server && (server[0] === 'gnome-shell' || server[1] === 'GNOME'))
        awaitActivity();
    });
});
const send = () => {
  if (sent) return;
  sent = true;
  if (handOver) GLib.source_remove(handOver);
  handOver = 0;
  if (previous === '0') notify();
  else call(FDO, FDO_PATH, FDO, 'CloseNotification', new GLib.Variant('(u)', [Number(previous)]), notify);
};
Gio.bus_get(Gio.BusType.SESSION, null, (o, result) => {
  try {
    bus = Gio.bus_get_finish(result);
  } catch (e) {
    loop.quit();
    return;
  }
  bus.set_exit_on_close(false);
  bus.connect('closed', () => loop.quit());
  watch(FDO, FDO, 'NotificationClosed', FDO_PATH, null,
    ([closed, reason]) => closed === id && !(closed === replaced && reason === 3) && loop.quit());
  if (aside === 'aside') {
    send();
    return;
  }
  watch(BUS, BUS, 'NameLost', BUS_PATH, NAME, () => loop.quit());
  call(BUS, BUS_PATH, BUS, 'GetNameOwner', new GLib.Variant('(s)', [NAME]), owner => {
    const earlier = owner ? owner[0] : '';
    if (earlier) watch(BUS, BUS, 'NameOwnerChanged', BUS_PATH, earlier, send);
    call(BUS, BUS_PATH, BUS, 'RequestName', new GLib.Variant('(su)', [NAME, 7]), () => {
      if (!earlier) {
        send();
        return;
      }
      call(BUS, BUS_PATH, BUS, 'NameHasOwner', new GLib.Variant('(s)', [earlier]), present => {
        if (!present || !present[0]) send();
        else if (!sent) handOver = GLib.timeout_add_seconds(GLib.PRIORITY_DEFAULT, 2, () => {
          handOver = 0;
          send();
          return false;
        });
      });
    });
  });
});
loop.run();
EOF
}

# reportNotificationClose <id>: closes the notification, bounded as the
# Notify is. One that is gone already (the user dismissed it) makes some
# services answer with an error, which does not matter here.
reportNotificationClose() {
  timeout 5 gdbus call --session --timeout 3 \
    --dest org.freedesktop.Notifications --object-path /org/freedesktop/Notifications \
    --method org.freedesktop.Notifications.CloseNotification "uint32 ${1}" >/dev/null 2>&1
  return 0
}

# reportNotificationIcon: prints the path of the application icon as install
# registers it (the largest size), when it is there: before a first install,
# and after a failed one, there is none to show. A path that would not show
# as it is (not UTF-8, or with a control character) would name another file
# or none, so then it prints an empty line.
reportNotificationIcon() {
  local icon="${XDG_DATA_HOME:-${HOME:-}/.local/share}/icons/hicolor/128x128/apps/Brenmoor.png"
  local shown
  [[ -f $icon ]] || icon=""
  shown=$(reportNotificationShown "$icon")
  [[ $shown == "$icon" ]] || icon=""
  printf '%s\n' "$icon"
}

# reportNotificationShown <text>: prints the text as a notification shows it.
# A string on D-Bus must be UTF-8, or gdbus refuses the whole call, and a
# control character would break the line, show as a box or be taken for
# something else by the service; so every byte that does not begin a
# well-formed UTF-8 sequence (RFC 3629: no overlong forms, no surrogates,
# nothing above U+10FFFF) and every control character (U+0000 to U+001F, tab
# and newline among them, U+007F and U+0080 to U+009F) stands as one U+FFFD.
# The rest stays as it is. Read byte by byte, whatever the caller's locale.
reportNotificationShown() {
  local LC_ALL=C
  local text=${1-} shown="" at=0 byte next length low high k
  while ((at < ${#text})); do
    printf -v byte '%d' "'${text:at:1}"
    length=$((byte < 0x80 ? 1 : byte < 0xC2 ? 0 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : byte < 0xF5 ? 4 : 0))
    # The range of the second byte; the others are 0x80 to 0xBF.
    low=$((byte == 0xE0 ? 0xA0 : byte == 0xF0 ? 0x90 : 0x80))
    high=$((byte == 0xED ? 0x9F : byte == 0xF4 ? 0x8F : 0xBF))
    next=0
    for ((k = 1; k < length; k++)); do
      printf -v next '%d' "'${text:at+k:1}"
      if ((next < low || next > high)); then
        length=0
        break
      fi
      low=0x80 high=0xBF
    done
    if ((length == 0)); then
      shown+=$'\xef\xbf\xbd'
      at=$((at + 1))
      continue
    fi
    if ((length == 1 && (byte < 0x20 || byte == 0x7F) || length == 2 && byte == 0xC2 && next < 0xA0)); then
      shown+=$'\xef\xbf\xbd'
    else
      shown+=${text:at:length}
    fi
    at=$((at + length))
  done
  printf '%s\n' "$shown"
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

# ReportNotice <text> [<urgency 0|1|2> [aside]]: a line that the caller has said on
# standard error already, on the desktop by the same rules (urgency 1 unless
# given): the uninstall's outcome, an install that another one makes
# unnecessary.
ReportNotice() {
  reportNotification "${1-}" "${2:-1}" "${3-}"
}
