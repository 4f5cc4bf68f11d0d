# shellcheck shell=bash
#
# The outcomes that are no failure: the best-effort steps that did not work
# out, named in one warning line once the application runs, and the answer
# to an install started while another runs.
#
# Offers: reportSkippedSteps, reportAlreadyRunning.
# Globals: SKIPPED_STEPS (each step that failed adds its name).
# Needs: the library (ReportNotice).

# The best-effort steps that did not work out, named in one warning line.
SKIPPED_STEPS=()

# The best-effort steps in the order the warning line names them, whichever
# of those running in the background ended first.
BEST_EFFORT_STEPS=("icons" "the font cache" "the pin in the dock" "the Compiz setting for maximised windows")

# reportSkippedSteps: the warning line, when a best-effort step failed: the
# application is installed and runs, but the user may miss an icon, a pin or
# a font until the step is redone (by installing again).
reportSkippedSteps() {
  ((${#SKIPPED_STEPS[@]} > 0)) || return 0
  local step skipped IFS=,
  local -a named=()
  for step in "${BEST_EFFORT_STEPS[@]}"; do
    for skipped in "${SKIPPED_STEPS[@]}"; do
      if [[ $skipped == "$step" ]]; then
        named+=("$step")
        break
      fi
    done
  done
  printf 'Korvel is installed, but these could not be set up:%s\n' "${named[*]/#/ }" >&2
}

# reportAlreadyRunning: the answer to an install started while another of
# this user's runs: one line, and on the desktop a notification in place of
# "Installing Korvel...", which is not a failure, for the first install goes
# on.
reportAlreadyRunning() {
  printf '%s\n' "Korvel is already being installed" >&2
  ReportNotice "Korvel is already being installed" 1 aside
}
