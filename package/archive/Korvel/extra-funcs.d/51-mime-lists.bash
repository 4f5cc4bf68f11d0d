# shellcheck shell=bash
#
# The one editor of the MIME lists (defaults.list, mimeapps.list,
# mimeinfo.cache): a line "KEY=ITEM;ITEM;..." loses Korvel's item and keeps
# every other in its order; a line left with no item goes. The library reads
# this module, and the uninstall too (the package ships it joined into both;
# package/stage), so that the scheme's lines go also without its library.
#
# Offers: MimeListItemDropInto, MimeListDrop, MimeListRewrite.
# Globals: none.
# Needs: common (FullPathInto, TempFileBeside); chmod, mv, rm.

# MimeListItemDropInto <variable> <value> <item>: 0 when the ";"-separated
# value names the item: sets the variable to the value without it, wherever
# and however often it stands, the other items in their order and a ";" at
# the end kept as it was; to nothing when no item is left. 1, the variable
# untouched, when the value does not name it.
MimeListItemDropInto() {
  local mime_value=";$2;"
  [[ $mime_value == *";$3;"* ]] || return 1
  while [[ $mime_value == *";$3;"* ]]; do
    mime_value=${mime_value//";$3;"/;}
  done
  mime_value=${mime_value#;}
  mime_value=${mime_value%;}
  [[ -n ${mime_value//;/} ]] || mime_value=""
  printf -v "$1" '%s' "$mime_value"
}

# MimeListDrop <list> <item> <key>: takes the item out of the key's lines of
# the list ("KEY=..."), wherever it stands in them (MimeListItemDropInto); a
# line left with no item goes, and every other byte stays. The list is
# rewritten only where that changes it (MimeListRewrite); one that is not
# there, or no file, is passed over. 1 when the list could not be read or
# rewritten, where it had to change: it stays as it was.
MimeListDrop() {
  local list=$1 item=$2 key=$3 content="" value out="" i last last_gone=no
  local -a lines=()
  [[ -f $list ]] || return 0
  [[ -r $list ]] || return 1
  IFS= read -r -d '' content <"$list" || :
  [[ $content == *"$key="*"$item"* ]] || return 0
  # From the file, which bash reads in blocks, not a byte at a time as from
  # a here-string.
  mapfile -t lines <"$list" || return 1
  last=$((${#lines[@]} - 1))
  for i in "${!lines[@]}"; do
    [[ ${lines[i]} == "$key="* ]] || continue
    MimeListItemDropInto value "${lines[i]#"$key="}" "$item" || continue
    if [[ -n $value ]]; then
      lines[i]=$key=$value
    else
      unset 'lines[i]'
      ((i != last)) || last_gone=yes
    fi
  done
  if ((${#lines[@]} > 0)); then
    printf -v out '%s\n' "${lines[@]}"
    # A last line without a line feed keeps its lack of one; the line
    # before a last line that goes keeps its own.
    [[ $content == *$'\n' || $last_gone == yes ]] || out=${out%$'\n'}
  fi
  [[ $out != "$content" ]] || return 0
  MimeListRewrite "$list" "$out."
}

# MimeListRewrite <file> <content>.: replaces the file's content, given with
# a "." after it (which command substitution needs to keep blank lines at its
# end), in one step, through a fresh file beside it that keeps the mode; a
# link is rewritten where it points and stays a link. 1 on failure, the file
# as it was.
MimeListRewrite() {
  local file=$1 tmp
  [[ ! -L $file ]] || FullPathInto file "$1"
  [[ -f $file ]] || return 1
  TempFileBeside tmp "$file" || return 1
  if printf '%s' "${2%.}" >|"$tmp" && chmod --reference="$file" -- "$tmp" && mv -f -- "$tmp" "$file"; then
    return 0
  fi
  rm -f -- "$tmp"
  return 1
}
