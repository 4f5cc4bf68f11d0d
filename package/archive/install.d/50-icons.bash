# shellcheck shell=bash
#
# Icons and fonts, registered in the background from the unpacked archive
# while the other steps run, and waited for by name.
#
# Offers: startIcons, waitForAppIcons, waitForIcons, installFonts,
#   waitForFontCache.
# Globals: INSTALL_DIR, SKIPPED_STEPS (a failure is added to it).
# Needs: the library (JobStart, JobWait, JobWaitOrPause); xdg-icon-resource,
#   cp, mkdir, touch, gtk-update-icon-cache where there is one, fc-cache,
#   renice.

# How many icon registrations run side by side, in each of the two
# background jobs, where the icons go through xdg-icon-resource one by one
# (iconsPlacedByTool). Each is a short shell script that spends its time
# starting programs and copying a small file, so two at a time keep two
# processors busy, and more only wait for them.
ICON_JOBS=2

# The icon context of the application's own icon, DESKTOP_ICON, the one a
# dock shows for the pinned application; the archive's other context holds
# the status icons the application shows while it runs.
APP_ICON_CONTEXT="apps"
