# shellcheck shell=bash
#
# Compiz: maximised windows keep their title bars' hints off in every profile.
#
# Offers: CompizSettingsFix.
# Needs: common (GsettingsStringsRead); gsettings.

# CompizSettingsFix: turns ignore-hints-when-maximized off in every Compiz
# profile. The profile list is read as the list of strings it is, so that a
# name holding a quote, a comma or a bracket names its own profile.
CompizSettingsFix() {
  local value item profile refused=0
  local -a items=()
  value=$(gsettings get org.compiz existing-profiles 2>/dev/null) || true
  # A missing schema prints nothing and an empty list prints "@as []".
  [[ "$value" == \[*\] ]] || return 0
  GsettingsStringsRead items "$value" || return 1
  for item in "${items[@]}"; do
    compizStringValue profile "$item"
    gsettings set "org.compiz.core:/org/compiz/profiles/${profile}/plugins/core/" \
      ignore-hints-when-maximized false >/dev/null 2>&1 || refused=1
  done
  return "$refused"
}

# compizStringValue <variable> <item>: sets the variable to the string that
# a GVariant string item, as gsettings prints it (in single or double
# quotes, with backslash escapes), stands for.
compizStringValue() {
  local text=${2:1:${#2}-2} value="" char i
  for ((i = 0; i < ${#text}; i++)); do
    char=${text:i:1}
    if [[ $char == \\ ]]; then
      i=$((i + 1))
      char=${text:i:1}
      case $char in
        a) char=$'\a' ;;
        b) char=$'\b' ;;
        f) char=$'\f' ;;
        n) char=$'\n' ;;
        r) char=$'\r' ;;
        t) char=$'\t' ;;
        v) char=$'\v' ;;
        u)
          printf -v char '%b' "\\u${text:i+1:4}"
          i=$((i + 4))
          ;;
        U)
          printf -v char '%b' "\\U${text:i+1:8}"
          i=$((i + 8))
          ;;
      esac
    fi
    value+=$char
  done
  printf -v "$1" '%s' "$value"
}
