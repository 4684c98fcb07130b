#!/usr/bin/env bash
# Configures the source as on a machine without GoogleTest and CLI11:
# configuring says so, one line for each, and succeeds; no test and no
# companion program is set up, and rtpsim builds and runs the shipped example
# as the README's first command does.
#   without_googletest_test.sh SOURCE_DIR CXX_COMPILER REFERENCE_EXE
set -euo pipefail
source=$1 compiler=$2 reference=$3
. "$(dirname "$0")/install_checks.sh"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cmake -S "$source" -B "$tmp/build" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_CLI11=ON \
  -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_BUILD_TYPE=Release >"$tmp/configure.log" 2>&1 ||
  fail "configuring without GoogleTest failed: $(cat "$tmp/configure.log")"
lines=$(grep -c 'GoogleTest' "$tmp/configure.log" || true)
[[ $lines == 1 ]] || fail "configuring should name the missing GoogleTest once: $(cat "$tmp/configure.log")"
grep -qx -- '-- GoogleTest not found (Debian: libgtest-dev): building without the tests' \
  "$tmp/configure.log" || fail "no line about the missing GoogleTest: $(cat "$tmp/configure.log")"
[[ ! -e "$tmp/build/tests" ]] || fail "the tests were set up without GoogleTest"
grep -qx -- '-- CLI11 (Debian: libcli11-dev) not found: building rtpsim without the companion programs' \
  "$tmp/configure.log" || fail "no line about the missing CLI11: $(cat "$tmp/configure.log")"
[[ ! -e "$tmp/build/report" && ! -e "$tmp/build/export" ]] ||
  fail "the companion programs were set up without CLI11"
cmake --build "$tmp/build" -j2 --target rtpsim >"$tmp/build.log" 2>&1 ||
  fail "rtpsim does not build without GoogleTest: $(tail -20 "$tmp/build.log")"
checkExampleRun "$tmp/build/rtpsim" "$reference" "$source" "$tmp/run"
echo "configuring without GoogleTest: passed"
