# Loaded by every bats suite: assertions, and where the sources and the build are.
# ctest passes KORVEL_SOURCE_DIR and KORVEL_BUILD_DIR; run by hand, the defaults
# are the checkout and its build/ directory.

bats_load_library bats-support
bats_load_library bats-assert

KORVEL_SOURCE_DIR=${KORVEL_SOURCE_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
KORVEL_BUILD_DIR=${KORVEL_BUILD_DIR:-$KORVEL_SOURCE_DIR/build}
export KORVEL_SOURCE_DIR KORVEL_BUILD_DIR
