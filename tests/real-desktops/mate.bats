#!/usr/bin/env bats
# The built package under a real MATE session, as a new user meets it: the
# outcome of an install pops up, on success and on a failure, and only a
# failure stays; an install longer than the desktop's time for a notification
# keeps its progress notification up until the outcome; the uninstall's
# outcome pops up; the menu (mate-menus, which mate-panel's menu reads) lists Korvel with its icon; the
# brenmoor: link starts it in ~/Korvel through gio open, which Caja and GTK applications use, and xdg-open; after the
# uninstall the menu forgets it and no opener starts it. The checks are
# desktops.bash's, the same in every desktop's suite.
#
# One session serves the whole file; each test starts from a home without
# the application. Runs in the root bookworm-desktops: tests/matrix/run
# bookworm-desktops tests/real-desktops/mate.bats (ctest: tests/real-desktops/mate).

load '../lib/common'
load '../e2e/e2e'
load 'session'
load 'desktops'

# shellcheck disable=SC2034 # read by the checks in desktops.bash
DESKTOP_OPENERS=("gio open" xdg-open)

setup_file() { desktops_setup_file mate; }
teardown_file() { desktops_teardown_file; }
setup() { desktops_setup; }
teardown() { desktops_teardown; }

@test "MATE: the outcome of an install and of a reinstall pops up, and neither stays" {
  check_success_pops_up
}

@test "MATE: a failure pops up and stays until dismissed" {
  check_failure_pops_up_and_stays
}

@test "MATE: an install longer than the desktop's time for a notification keeps its progress up until the outcome" {
  check_progress_stays_until_outcome
}

@test "MATE: the uninstall's outcome pops up" {
  check_uninstall_pops_up
}

@test "MATE: the menu lists Korvel with its icon" {
  check_menu_lists_korvel
}

@test "MATE: the brenmoor: link starts Korvel in ~/Korvel" {
  check_link_starts_korvel
}

@test "MATE: after the uninstall the menu forgets Korvel and the link starts nothing" {
  check_uninstall_leaves_nothing
}

@test "MATE: no dock is served, so nothing is pinned and no pin is claimed" {
  check_no_pin_claimed
}
