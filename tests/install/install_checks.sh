# Checks shared by the installation tests; sourced, not run.

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The first lines of the example's trace, as README.md quotes them.
readonly EXAMPLE_TRACE_HEAD='# frameId;rtpSeqNo;rtpTs;rcvTime;size
0;0;0;109;33
1;1;20;126;33
2;2;40;170;33
3;3;60;107;33'

# checkInstalledTree ROOT SOURCE: ROOT (a prefix, or usr/ of an unpacked
# package) holds the program, one page per man/*.1 of SOURCE, and the README,
# the notes of docs/ it links to and the LICENSE, each identical to its source.
checkInstalledTree() {
  local root=$1 source=$2 page name
  [[ -x "$root/bin/rtpsim" ]] || fail "$root/bin/rtpsim is missing or not executable"
  for name in README.md LICENSE; do
    cmp -s "$source/$name" "$root/share/doc/rtpsim/$name" ||
      fail "share/doc/rtpsim/$name is missing or differs from the source"
  done
  for name in "$source"/docs/*.md; do
    name=docs/$(basename "$name")
    cmp -s "$source/$name" "$root/share/doc/rtpsim/$name" ||
      fail "share/doc/rtpsim/$name is missing or differs from the source"
  done
  for page in "$source"/man/*.1; do
    name=$(basename "$page")
    if [[ -e "$root/share/man/man1/$name.gz" ]]; then
      gzip -dc "$root/share/man/man1/$name.gz" | cmp -s "$page" - ||
        fail "share/man/man1/$name.gz differs from the source"
    else
      cmp -s "$page" "$root/share/man/man1/$name" ||
        fail "share/man/man1/$name is missing or differs from the source"
    fi
  done
}

# checkExampleRun EXE REFERENCE SOURCE DIR: EXE runs the shipped example
# silently with status 0 and writes the same trace and packet file as the
# REFERENCE executable of the build tree; the trace starts as README.md says.
checkExampleRun() {
  local exe=$1 reference=$2 source=$3 dir=$4 status name
  mkdir -p "$dir/installed" "$dir/reference"
  for name in installed reference; do
    local program=$exe
    [[ $name == reference ]] && program=$reference
    status=0
    "$program" "$source/examples/profile.txt" "$source/examples/stream.g192" \
      "$dir/$name/out.rtpg192" "$dir/$name/trace.txt" 1 \
      >"$dir/$name/stdout" 2>"$dir/$name/stderr" || status=$?
    [[ $status == 0 ]] || fail "$program on the example: status $status, $(cat "$dir/$name/stderr")"
    [[ ! -s "$dir/$name/stdout" && ! -s "$dir/$name/stderr" ]] ||
      fail "$program on the example printed: $(cat "$dir/$name/stdout" "$dir/$name/stderr")"
  done
  cmp "$dir/reference/trace.txt" "$dir/installed/trace.txt" >&2 ||
    fail "the installed rtpsim wrote another trace than the build tree's"
  cmp "$dir/reference/out.rtpg192" "$dir/installed/out.rtpg192" >&2 ||
    fail "the installed rtpsim wrote another packet file than the build tree's"
  [[ -s "$dir/installed/out.rtpg192" ]] || fail "the example's packet file is empty"
  [[ "$(head -n 5 "$dir/installed/trace.txt")" == "$EXAMPLE_TRACE_HEAD" ]] ||
    fail "the example's trace does not start as README.md shows: $(head -n 5 "$dir/installed/trace.txt")"
}

# checkManLookup MANROOT: `man rtpsim` with MANROOT as the manual path finds
# the installed page and shows it.
checkManLookup() {
  local manroot=$1 found shown
  command -v man >/dev/null || fail "man is not installed (Debian: man-db)"
  found=$(env -u MANPATH -u MANOPT man --manpath="$manroot" -w rtpsim) ||
    fail "man finds no rtpsim page under $manroot"
  [[ $found == "$manroot"/man1/rtpsim.1* ]] || fail "man found $found, not the installed page"
  shown=$(env -u MANPATH -u MANOPT -u MANPAGER -u PAGER LC_ALL=C MANWIDTH=80 \
    man --manpath="$manroot" rtpsim 2>&1) || fail "man rtpsim failed: $shown"
  grep -q '^ *rtpsim - simulate' <<<"$shown" || fail "man rtpsim does not show the page: $shown"
}
