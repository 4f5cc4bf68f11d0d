# shellcheck shell=bash
# Helpers of firefox.bats: a Firefox profile as a user who chose the system's
# handler for brenmoor: links has it, a page server on 127.0.0.1, and a
# headless Firefox ESR started and ended by its process number.

FIREFOX_FIXTURES="${KORVEL_SOURCE_DIR}/tests/standin-desktop/fixtures/firefox"

# firefox_profile <firefox dir> <profile name>: a profile listed in that
# directory's profiles.ini, holding the fixture handlers.json (brenmoor with
# the system's handler, other schemes with handlers of their own) and a user.js.
# Sets FIREFOX_PROFILE.
firefox_profile() {
  local firefox=$1 name=$2
  FIREFOX_PROFILE=$firefox/$name
  export FIREFOX_PROFILE
  mkdir -p -- "$FIREFOX_PROFILE"
  printf '%s\n' "[Profile0]" "Name=e2e" "IsRelative=1" "Path=$name" "Default=1" "" \
    "[General]" "StartWithLastProfile=1" "Version=2" >"$firefox/profiles.ini"
  cp -- "$FIREFOX_FIXTURES/handlers.json" "$FIREFOX_PROFILE/handlers.json"
  chmod 0600 -- "$FIREFOX_PROFILE/handlers.json"
  firefox_user_js >"$FIREFOX_PROFILE/user.js"
}

# firefox_user_js: prints the profile's preferences. The first lets the page
# hand brenmoor: to the system without the permission dialog, which headless
# Firefox would wait on for ever. The rest keep Firefox off the network: every
# name resolves to 127.0.0.1 without asking a name server, and every
# connection but those to 127.0.0.1 goes to a closed port on this machine.
firefox_user_js() {
  local pref
  local -a prefs=(
    '"network.protocol-handler.external.brenmoor", true'
    '"network.proxy.type", 1'
    '"network.proxy.http", "127.0.0.1"' '"network.proxy.http_port", 9'
    '"network.proxy.ssl", "127.0.0.1"' '"network.proxy.ssl_port", 9'
    '"network.proxy.socks", "127.0.0.1"' '"network.proxy.socks_port", 9'
    '"network.proxy.socks_remote_dns", true'
    '"network.proxy.no_proxies_on", "127.0.0.1"'
    '"network.dns.forceResolve", "127.0.0.1"' '"services.settings.server", "http://127.0.0.1:9/v1"'
    '"network.dns.disablePrefetch", true' '"network.prefetch-next", false'
    '"network.trr.mode", 5' '"network.captive-portal-service.enabled", false'
    '"network.connectivity-service.enabled", false'
    '"browser.safebrowsing.malware.enabled", false' '"browser.safebrowsing.phishing.enabled", false'
    '"browser.safebrowsing.downloads.enabled", false' '"browser.safebrowsing.update.enabled", false'
    '"datareporting.policy.dataSubmissionEnabled", false' '"datareporting.healthreport.uploadEnabled", false'
    '"toolkit.telemetry.enabled", false' '"app.normandy.enabled", false'
    '"extensions.update.enabled", false' '"extensions.getAddons.cache.enabled", false'
    '"dom.push.connection.enabled", false' '"browser.region.update.enabled", false'
    '"browser.shell.checkDefaultBrowser", false' '"browser.startup.page", 0'
    '"browser.startup.homepage_override.mstone", "ignore"' '"media.gmp-manager.updateEnabled", false'
  )
  for pref in "${prefs[@]}"; do
    printf 'user_pref(%s);\n' "$pref"
  done
}

# firefox_serve <dir> <link>: serves a page from <dir> on a free port of
# 127.0.0.1 whose script goes to <link> and, once Firefox has had time to
# hand it on, fetches /followed, which the server logs. Sets FIREFOX_URL,
# FIREFOX_SERVER_PID and FIREFOX_SERVER_LOG.
firefox_serve() {
  local dir=$1 link=$2 port=""
  mkdir -p -- "$dir"
  printf '%s\n' '<!doctype html><title>Join</title>' \
    "<script>location.href = $(jq -cn --arg l "$link" '$l'); setTimeout(() => fetch('/followed'), 1000);</script>" \
    >"$dir/index.html"
  FIREFOX_SERVER_LOG=$dir.log
  /usr/bin/python3 -u -m http.server --bind 127.0.0.1 --directory "$dir" 0 \
    </dev/null >"$FIREFOX_SERVER_LOG" 2>&1 3>&- &
  FIREFOX_SERVER_PID=$!
  export FIREFOX_SERVER_PID FIREFOX_SERVER_LOG
  wait_for 100 grep -q ' port [0-9]' "$FIREFOX_SERVER_LOG" || {
    echo "firefox_serve: the server did not start: $(cat "$FIREFOX_SERVER_LOG")" >&2
    return 1
  }
  port=$(sed -n 's/.* port \([0-9][0-9]*\) .*/\1/p' "$FIREFOX_SERVER_LOG" | head -n 1)
  export FIREFOX_URL="http://127.0.0.1:$port/"
}

# firefox_serve_stop: ends the page server.
firefox_serve_stop() {
  [[ -n ${FIREFOX_SERVER_PID:-} ]] || return 0
  kill "$FIREFOX_SERVER_PID" 2>/dev/null || :
  wait_for 50 test ! -e "/proc/$FIREFOX_SERVER_PID" || kill -9 "$FIREFOX_SERVER_PID" 2>/dev/null || :
  FIREFOX_SERVER_PID=""
}

# firefox_followed: prints how often the page has reported back.
firefox_followed() {
  grep -c '"GET /followed ' "$FIREFOX_SERVER_LOG" || :
}

# firefox_followed_at_least <count>
firefox_followed_at_least() {
  (($(firefox_followed) >= $1))
}

# firefox_start <dir>: starts headless Firefox ESR in <dir> with the profile,
# on the page. Sets FIREFOX_PID.
firefox_start() {
  (cd -- "$1" && exec firefox-esr --headless --no-remote -profile "$FIREFOX_PROFILE" "$FIREFOX_URL") \
    </dev/null >>"$BATS_FILE_TMPDIR/firefox.log" 2>&1 3>&- &
  FIREFOX_PID=$!
}

# firefox_descendants <pid>: prints the process numbers below <pid>.
firefox_descendants() {
  local child
  for child in $(pgrep -P "$1"); do
    printf '%s\n' "$child"
    firefox_descendants "$child"
  done
}

# firefox_gone <pid>: succeeds once the process has ended: vanished, or a
# zombie (the content processes' new parent collects them only now and then).
firefox_gone() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  stat=${stat##*) }
  [[ $stat == Z* ]]
}

# firefox_stop: ends Firefox by its process number, and with it the content
# processes it started; waits (bounded) until every one of them has ended.
firefox_stop() {
  [[ -n ${FIREFOX_PID:-} ]] || return 0
  local pid
  local -a pids
  mapfile -t pids < <(firefox_descendants "$FIREFOX_PID")
  pids=("$FIREFOX_PID" "${pids[@]}")
  kill "$FIREFOX_PID" 2>/dev/null || :
  for pid in "${pids[@]}"; do
    if ! wait_for 100 firefox_gone "$pid"; then
      kill -9 "$pid" 2>/dev/null || :
      wait_for 50 firefox_gone "$pid" || echo "firefox_stop: $pid did not end" >&2
    fi
  done
  # Firefox is this shell's child: collect it.
  wait "$FIREFOX_PID" 2>/dev/null || :
  FIREFOX_PID=""
}
