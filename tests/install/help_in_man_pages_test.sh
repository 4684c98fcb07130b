#!/usr/bin/env bash
# The help of each program and the OPTIONS of its manual page name the same
# options: every option --help lists has an entry in the page, and every
# entry of the page is an option --help lists.
#   help_in_man_pages_test.sh SOURCE_DIR PROGRAM...
# (Empty PROGRAM arguments, for programs this build lacks, are passed over.)
set -euo pipefail
source=$1
shift
. "$(dirname "$0")/install_checks.sh"
command -v man >/dev/null || fail "man is not installed (Debian: man-db)"

# The option names at the start of each entry line read on standard input:
# the words that start with "-", each followed by at most one value word.
optionNames() {
  awk '{
    gsub(/,/, " ")
    value = 0
    for (i = 1; i <= NF; ++i) {
      if ($i ~ /^-/) {
        name = $i
        sub(/=.*/, "", name)
        if (name != "--") print name
        value = 1
      } else if (value) {
        value = 0
      } else {
        break
      }
    }
  }' | sort -u
}

checked=0
for exe in "$@"; do
  [[ -n $exe ]] || continue
  name=$(basename "$exe")
  page="$source/man/$name.1"
  [[ -f $page ]] || fail "$name has no manual page man/$name.1"
  help=$("$exe" --help) || fail "$name --help failed"
  # The lines of the help's option lists (Options and any further group),
  # each starting with an option.
  fromHelp=$(sed -n '/^Options:$/,$p' <<<"$help" | grep -E '^  -' | optionNames)
  [[ -n $fromHelp ]] || fail "$name --help lists no options"
  # The entries of the page's OPTIONS section, rendered wide enough that
  # no entry is broken.
  fromPage=$(env -u MANOPT -u MANPAGER -u PAGER LC_ALL=C MANWIDTH=400 man -l "$page" 2>/dev/null |
    sed -n '/^OPTIONS$/,/^[A-Z]/p' | grep -E '^ {7}-' | optionNames)
  missing=$(comm -23 <(echo "$fromHelp") <(echo "$fromPage"))
  [[ -z $missing ]] || fail "$name.1 has no OPTIONS entry for: $(echo $missing)"
  extra=$(comm -13 <(echo "$fromHelp") <(echo "$fromPage"))
  [[ -z $extra ]] || fail "$name.1 describes options that --help does not list: $(echo $extra)"
  checked=$((checked + 1))
done
((checked > 0)) || fail "no program to check"
echo "help and manual pages ($checked programs): the same options"
