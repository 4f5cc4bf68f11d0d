# shellcheck shell=bash
# Fixtures for tests/archive/uninstall.bats: a real installation made with the
# library's own InstallInit/Install, the traces the application leaves in the
# browsers, the settings directory and the desktop, and real processes.

STAGED_APP="${KORVEL_BUILD_DIR}/package/archive/Korvel"
NMH_FILE="com.korvel.native_messaging_host.json"
# Firefox's beside each of its profile places: classic, XDG (the test
# desktop's XDG_CONFIG_HOME is ~/.config), snap, Flatpak in both layouts.
NMH_DIRS=(
  ".config/google-chrome/NativeMessagingHosts"
  ".config/chromium/NativeMessagingHosts"
  ".mozilla/native-messaging-hosts"
  ".config/mozilla/native-messaging-hosts"
  "snap/firefox/common/.mozilla/native-messaging-hosts"
  ".var/app/org.mozilla.firefox/.mozilla/native-messaging-hosts"
  ".var/app/org.mozilla.firefox/config/mozilla/native-messaging-hosts"
)
PLUGIN_DIR=".mozilla/plugins"
PLUGIN_FILE="korvel-detector.so"
SETTINGS_FILES=(launcher Korvel.json disable_update Korvel.log crash.log)
STARTED_PIDS=()

# app_program: prints the program that stands in for the application: the
# staged stand-in when the package has been built, else a copy of sleep (both
# run until killed when given "infinity").
app_program() {
  if [[ -x "${STAGED_APP}/Korvel" ]]; then
    printf '%s\n' "${STAGED_APP}/Korvel"
  else
    printf '%s\n' /bin/sleep
  fi
}

# jq_program: prints the jq that the installation carries.
jq_program() {
  if [[ -x "${STAGED_APP}/jq" ]]; then
    printf '%s\n' "${STAGED_APP}/jq"
  else
    command -v jq
  fi
}

# make_installation: installs a small application directory (the library and
# the uninstaller as the package ships them, the application, jq and a resources
# directory) into "$HOME/Korvel", so that install.log is the real thing.
make_installation() {
  local src="${BATS_TEST_TMPDIR}/archive/Korvel"
  mkdir -p -- "${src}/resources"
  cp -- "${STAGED_APP}/extra-funcs" "${STAGED_APP}/uninstall" "${src}/"
  cp -- "$(app_program)" "${src}/Korvel"
  cp -- "$(jq_program)" "${src}/jq"
  printf 'RIFF' >"${src}/resources/ring.wav"
  (
    # shellcheck source-path=SCRIPTDIR source=../../package/archive/Korvel/extra-funcs
    source "${src}/extra-funcs"
    InstallInit "${HOME}/Korvel" && Install "${HOME}" "${src}"
  )
}

# make_settings [EXTRA...]: the settings directory with every kind of file the
# uninstaller clears, plus the named extra files.
# shellcheck disable=SC2120 # the suite passes the extras
make_settings() {
  local name
  mkdir -p -- "${HOME}/.korvel"
  for name in "${SETTINGS_FILES[@]}" "$@"; do
    printf 'x\n' >"${HOME}/.korvel/${name}"
  done
}

# make_browser_files: the application's native-messaging manifests and plug-in.
make_browser_files() {
  local dir
  for dir in "${NMH_DIRS[@]}"; do
    mkdir -p -- "${HOME}/${dir}"
    printf '{"name":"com.korvel.native_messaging_host"}\n' >"${HOME}/${dir}/${NMH_FILE}"
  done
  mkdir -p -- "${HOME}/${PLUGIN_DIR}"
  printf 'ELF' >"${HOME}/${PLUGIN_DIR}/${PLUGIN_FILE}"
}

# register_entry NAME PROGRAM: registers the desktop entry NAME.desktop that
# runs PROGRAM with the real xdg-desktop-menu (xdg-mime answers a query only
# with an entry whose program exists).
register_entry() {
  local entry="${BATS_TEST_TMPDIR}/$1.desktop"
  printf '%s\n' "[Desktop Entry]" "Name=$1" "Exec=$2 %u" \
    "Type=Application" "Terminal=false" >"$entry"
  xdg-desktop-menu install --novendor "$entry"
}

# make_menu_entry: the installed application's menu entry, made the scheme's
# handler with the real xdg-mime.
make_menu_entry() {
  register_entry Korvel "${HOME}/Korvel/Korvel"
  xdg-mime default Korvel.desktop x-scheme-handler/brenmoor
}

# register_as_install: records the desktop's places as install does, in the
# installation and listed in its log, then registers the menu entry with the
# types the real one declares, rebuilds the cache and makes it the scheme's
# handler, all with the real xdg-utils.
register_as_install() {
  local template="${BATS_TEST_TMPDIR}/Korvel.desktop" record="${BATS_TEST_TMPDIR}/desktop-files.before"
  printf '%s\n' "[Desktop Entry]" "Name=Korvel" "Exec=${HOME}/Korvel/Korvel %u" "Type=Application" \
    "MimeType=x-scheme-handler/tel;x-scheme-handler/callto;x-scheme-handler/brenmoor;" >"$template"
  (
    # shellcheck source-path=SCRIPTDIR source=../../package/archive/Korvel/extra-funcs
    source "${HOME}/Korvel/extra-funcs"
    # shellcheck disable=SC2034 # the library's global, which its log routines read
    logfilename="${HOME}/Korvel/install.log"
    DesktopStateRecord "$template" "$record" && Install "${HOME}/Korvel" "$record"
  )
  xdg-desktop-menu install --novendor "$template"
  update-desktop-database -q "${XDG_DATA_HOME}/applications"
  xdg-mime default Korvel.desktop x-scheme-handler/brenmoor
}

# make_everything: a complete installation with all its traces.
make_everything() {
  make_installation
  make_settings
  make_browser_files
  make_menu_entry
}

# start_named NAME: starts the installed application when NAME is Korvel, else
# a copy of sleep named NAME (the stand-in application names itself Korvel
# whatever its file is called); waits until the process carries that name and
# prints its process number.
start_named() {
  local name=$1 prog pid tries=0
  if [[ "$name" == Korvel ]]; then
    prog="${HOME}/Korvel/Korvel"
  else
    prog="${BATS_TEST_TMPDIR}/bin/${name}"
    mkdir -p -- "${BATS_TEST_TMPDIR}/bin"
    cp -- /bin/sleep "$prog"
  fi
  "$prog" infinity </dev/null >/dev/null 2>&1 3>&- &
  pid=$!
  until [[ "$(cat "/proc/${pid}/comm" 2>/dev/null)" == "${name:0:15}" ]]; do
    ((++tries < 100)) || { echo "start_named: ${name} did not start" >&2; return 1; }
    sleep 0.05
  done
  STARTED_PIDS+=("$pid")
  printf '%s\n' "$pid"
}

# start_zombie: leaves a zombie named Korvel whose parent never collects it;
# prints the zombie's process number.
start_zombie() {
  local out="${BATS_TEST_TMPDIR}/zombie.pid" pid="" tries=0
  "${BATS_TEST_DIRNAME}/uninstall-zombie" "${HOME}/Korvel/Korvel" infinity \
    </dev/null >"$out" 2>/dev/null 3>&- &
  STARTED_PIDS+=("$!")
  until [[ -n "$pid" && "$(cat "/proc/${pid}/comm" 2>/dev/null)" == Korvel ]]; do
    ((++tries < 100)) || { echo "start_zombie: no child" >&2; return 1; }
    sleep 0.05
    pid=$(cat -- "$out")
  done
  kill -9 "$pid"
  until [[ "$(process_state "$pid")" == Z ]]; do
    ((++tries < 200)) || { echo "start_zombie: ${pid} did not become a zombie" >&2; return 1; }
    sleep 0.05
  done
  printf '%s\n' "$pid"
}

# process_state PID: prints the process's state letter (R, S, Z...), or
# nothing when it is gone.
process_state() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  stat=${stat##*) }
  printf '%s\n' "${stat%% *}"
}

# is_gone PID: succeeds when the process no longer exists.
is_gone() {
  [[ ! -e "/proc/$1" ]]
}

# stop_started: kills what the test started and is still there.
stop_started() {
  local pid
  for pid in "${STARTED_PIDS[@]}"; do
    kill -9 "$pid" 2>/dev/null || true
  done
}

# run_uninstall [WORD...]: runs the installed uninstaller, bounded so that a
# hang fails the test instead of holding the suite.
run_uninstall() {
  run --separate-stderr timeout 60 "${HOME}/Korvel/uninstall" "$@"
}

# assert_traces_removed: everything but the installed files is gone.
assert_traces_removed() {
  local dir
  for dir in "${NMH_DIRS[@]}" "$PLUGIN_DIR"; do
    assert [ ! -e "${HOME}/${dir}" ]
  done
  assert [ -d "${HOME}/.config/google-chrome" ]
  assert [ -d "${HOME}/.config/chromium" ]
  assert [ -d "${HOME}/.mozilla" ]
  assert [ -d "${HOME}/.config/mozilla" ]
  assert [ -d "${HOME}/snap/firefox/common/.mozilla" ]
  assert [ -d "${HOME}/.var/app/org.mozilla.firefox/config/mozilla" ]
  assert [ ! -e "${HOME}/.local/share/applications/Korvel.desktop" ]
  run xdg-mime query default x-scheme-handler/brenmoor
  assert_output ""
}

# pin_korvel: makes Korvel.desktop a Unity launcher favourite beside another.
pin_korvel() {
  standin_set_favorites application://other.desktop application://Korvel.desktop
}

# is_pinned: succeeds while Korvel.desktop is a Unity launcher favourite.
is_pinned() {
  standin_favorites | grep -qF "'application://Korvel.desktop'"
}

# assert_firefox_scheme_removed: every Firefox profile has lost the scheme
# brenmoor and kept the others.
assert_firefox_scheme_removed() {
  local dir
  local -a dirs
  mapfile -t dirs < <(standin_firefox_profile_dirs)
  assert [ "${#dirs[@]}" -gt 0 ]
  for dir in "${dirs[@]}"; do
    assert jq -e '(.schemes | has("brenmoor") | not) and (.schemes | has("mailto"))' "${dir}/handlers.json"
  done
}
