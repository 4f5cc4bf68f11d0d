#!/usr/bin/env bats
# The built package under a real Cinnamon session, as a new user meets it: the
# outcome of an install pops up, on success and on a failure, and only a
# failure stays; an install longer than the desktop's time for a notification
# keeps its progress notification up until the outcome; the uninstall's
# outcome pops up; the menu (the running menu applet) lists Korvel with its icon; the
# brenmoor: link starts it in ~/Korvel through gio open, which Nemo and GTK applications use, and xdg-open; after the
# uninstall the menu forgets it and no opener starts it. The checks are
# desktops.bash's, the same in every desktop's suite.
#
# One session serves the whole file; each test starts from a home without
# the application. Runs in the root bookworm-desktops: tests/matrix/run
# bookworm-desktops tests/real-desktops/cinnamon.bats (ctest: tests/real-desktops/cinnamon).

load '../lib/common'
load '../e2e/e2e'
load 'session'
load 'desktops'

# shellcheck disable=SC2034 # read by the checks in desktops.bash
DESKTOP_OPENERS=("gio open" xdg-open)

setup_file() { desktops_setup_file cinnamon; }
teardown_file() { desktops_teardown_file; }
setup() { desktops_setup; }
teardown() { desktops_teardown; }

@test "Cinnamon: the outcome of an install and of a reinstall pops up, and neither stays" {
  check_success_pops_up
}

@test "Cinnamon: a failure pops up and stays until dismissed" {
  check_failure_pops_up_and_stays
}

@test "Cinnamon: an install longer than the desktop's time for a notification keeps its progress up until the outcome" {
  check_progress_stays_until_outcome
}

@test "Cinnamon: the uninstall's outcome pops up" {
  check_uninstall_pops_up
}

@test "Cinnamon: the menu lists Korvel with its icon" {
  check_menu_lists_korvel
}

@test "Cinnamon: the brenmoor: link starts Korvel in ~/Korvel" {
  check_link_starts_korvel
}

@test "Cinnamon: after the uninstall the menu forgets Korvel and the link starts nothing" {
  check_uninstall_leaves_nothing
}
