#!/usr/bin/env bash
# Renders every manual page of man/ and checks it: groff warns about nothing,
# man shows it, its title and NAME line name the program of its file name;
# the dates are written alike and SEE ALSO names every other program;
# rtpsim(1) has its sections and lists every message that rtpsim prints.
#   man_pages_test.sh SOURCE_DIR
set -euo pipefail
source=$1
. "$(dirname "$0")/install_checks.sh"
command -v groff >/dev/null || fail "groff is not installed (Debian: groff-base)"
command -v man >/dev/null || fail "man is not installed (Debian: man-db)"

shopt -s nullglob
pages=("$source"/man/*.1)
((${#pages[@]})) || fail "no pages in $source/man"

render() {
  env -u MANOPT -u MANPAGER -u PAGER LC_ALL=C MANWIDTH="$1" man -l "$2"
}

for page in "${pages[@]}"; do
  name=$(basename "$page" .1)
  warnings=$(groff -man -ww -z "$page" 2>&1) || fail "groff failed on $name.1: $warnings"
  [[ -z $warnings ]] || fail "groff warns about $name.1: $warnings"
  shown=$(render 80 "$page" 2>&1) || fail "man -l $name.1 failed: $shown"
  grep -Eiq "^\.TH \"?${name}\"? 1( |$)" "$page" || fail "$name.1: .TH does not name $name in section 1"
  grep -q "^ *$name - " <<<"$shown" || fail "$name.1: no NAME line '$name - ...'"
  for section in NAME SYNOPSIS DESCRIPTION; do
    grep -q "^$section\$" <<<"$shown" || fail "$name.1 has no $section section"
  done
done

# One date format on every page (.TH NAME 1 YYYY-MM-DD ...), and each page's
# SEE ALSO names every other program that has a page.
programs=()
for page in "${pages[@]}"; do
  programs+=("$(basename "$page" .1)")
done
for page in "${pages[@]}"; do
  name=$(basename "$page" .1)
  grep -Eq '^\.TH [^ ]+ 1 [0-9]{4}-[0-9]{2}-[0-9]{2} ' "$page" ||
    fail "$name.1: the date in .TH is not written YYYY-MM-DD"
  seeAlso=$(render 400 "$page" | sed -n '/^SEE ALSO$/,/^[A-Z]/p')
  for other in "${programs[@]}"; do
    [[ $other == "$name" ]] && continue
    grep -q "$other(1)" <<<"$seeAlso" || fail "$name.1: SEE ALSO does not name $other(1)"
  done
done

page="$source/man/rtpsim.1"
[[ -f $page ]] || fail "no man/rtpsim.1"
# Wide enough that no message is broken or hyphenated.
shown=$(render 400 "$page")
for section in NAME SYNOPSIS DESCRIPTION ARGUMENTS "FILE FORMATS" "EXIT STATUS" DIAGNOSTICS \
  EXAMPLES; do
  grep -q "^$section\$" <<<"$shown" || fail "rtpsim.1 has no $section section"
done
# The entries of DIAGNOSTICS, one message (or its text) a line, unindented.
diagnostics=$(sed -n '/^DIAGNOSTICS$/,/^EXAMPLES$/p' <<<"$shown" | sed 's/^ *//')
# The fixed part of every message: each string literal of rtpsim's own
# sources (not the companion programs') that starts with a capital letter.
messages=$(cat "$source"/app/command_line.cpp "$source"/app/output_paths.cpp "$source"/app/run.cpp \
  "$source"/input/*.cpp \
  "$source"/netsim/*.cpp "$source"/output/*.cpp | grep -o '"[A-Z][^"]*"' |
  sed -e 's/^"//' -e 's/"$//' -e 's/\\n$//' | sort -u)
[[ -n $messages ]] || fail "no messages found in the sources"
# A literal that ends in a space or "=" is followed by a file name, a number
# or the usage text and is matched as the start of an entry; any other is a
# whole message.
while IFS= read -r message; do
  awk -v m="$message" '
    $0 == m || (m ~ /[ =]$/ && index($0, m) == 1) { found = 1 }
    END { exit !found }' <<<"$diagnostics" ||
    fail "DIAGNOSTICS of rtpsim.1 has no entry for: $message"
done <<<"$messages"
echo "manual pages (${#pages[@]}): passed"
