# shellcheck shell=bash
# The whole home as a listing, to show that an uninstall left it as it was:
# every directory, every link with its target, every file with a checksum of
# its content, and what stays on purpose. Loaded by the suites that compare
# a home before an install with the home after an uninstall.

# settings_store: the keyfile in which the test desktop's settings backend
# keeps the user's values (dconf's database on a real desktop).
settings_store() {
  printf '%s\n' "$XDG_CONFIG_HOME/glib-2.0/settings/keyfile"
}

# home_listing: the home as "d PATH", "l PATH TARGET" and "c PATH CHECKSUM"
# lines, sorted; the settings store is left out, since a backend may keep an
# empty group where it reset a key.
home_listing() {
  local store=${XDG_CONFIG_HOME#"$HOME"/}/glib-2.0
  (
    cd -- "$HOME" || exit 1
    find . -mindepth 1 -path "./$store" -prune -o ! -type f -printf '%y %P %l\n'
    find . -mindepth 1 -path "./$store" -prune -o -type f -exec md5sum -- {} + |
      sed -E 's|^([0-9a-f]+)  \./(.*)$|c \2 \1|'
  ) | LC_ALL=C sort
}

# left_by_design: prints extended regular expressions over home_listing lines
# for what stays on purpose: the icons, the fonts, fontconfig's caches of them
# and the .uuid that fontconfig before 2.14 writes into a font directory; and
# the XDG base directory that the desktops watch for menu entries, the
# applications directory itself (nothing in it).
left_by_design() {
  local icons=${XDG_DATA_HOME#"$HOME"/}/icons cache=${XDG_CACHE_HOME#"$HOME"/}/fontconfig
  local apps=${XDG_DATA_HOME#"$HOME"/}/applications
  printf '%s\n' "^[dc] ${icons//./\\.}(/| |\$)" "^[dc] ${cache//./\\.}(/| |\$)" \
    '^d \.fonts $' '^c \.fonts/(OpenSans(Bold|Regular)\.ttf|\.uuid) ' "^d ${apps//./\\.} \$"
}

# assert_listing_as_before <listing>: nothing of the home is gone or changed
# since home_listing printed <listing>, and all that is new is left by design.
assert_listing_as_before() {
  local before=$1 after pattern line
  local -a patterns unexpected=()
  after=$(home_listing)
  run comm -23 <(printf '%s\n' "$before") <(printf '%s\n' "$after")
  assert_output ""
  mapfile -t patterns < <(left_by_design)
  while IFS= read -r line; do
    for pattern in "${patterns[@]}"; do
      [[ $line =~ $pattern ]] && continue 2
    done
    unexpected+=("$line")
  done < <(comm -13 <(printf '%s\n' "$before") <(printf '%s\n' "$after"))
  run printf '%s\n' "${unexpected[@]}"
  assert_output ""
}
