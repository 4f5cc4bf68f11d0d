# shellcheck shell=bash
#
# The checkout's loader of modules: install, extra-funcs and uninstall read
# their modules through it. The package ships each of them with its modules
# joined in instead (package/stage, as package/modules lists them), so this
# file is not shipped.
#
# Offers: modulesLoad.
# Needs: find, sort.

# modulesLoad <module or directory>...: reads each module, and of a
# directory its modules named NN-name.bash, in the order of their names. 1
# when one is missing, a directory holds none, or one fails to read. The
# modules' globals are the caller's: the only locals here carry the loader's
# prefix.
modulesLoad() {
  local modulesLoadItem modulesLoadFile
  local -a modulesLoadFiles
  for modulesLoadItem in "$@"; do
    if [[ -d $modulesLoadItem ]]; then
      mapfile -t modulesLoadFiles < <(find "$modulesLoadItem" -mindepth 1 -maxdepth 1 -type f \
        -name '[0-9][0-9]-*.bash' | LC_ALL=C sort)
      ((${#modulesLoadFiles[@]} > 0)) || return 1
    else
      modulesLoadFiles=("$modulesLoadItem")
    fi
    for modulesLoadFile in "${modulesLoadFiles[@]}"; do
      # Each module passes the lint on its own.
      # shellcheck source=/dev/null
      source "$modulesLoadFile" || return 1
    done
  done
}
