#!/usr/bin/env bash
# Installs the build into a temporary prefix, as `cmake --install` does for a
# user, and uses what was installed: the program on the shipped example and
# `man rtpsim`.
#   install_prefix_test.sh BUILD_DIR SOURCE_DIR REFERENCE_EXE
set -euo pipefail
build=$1 source=$2 reference=$3
. "$(dirname "$0")/install_checks.sh"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cmake --install "$build" --prefix "$tmp/prefix" >"$tmp/install.log" 2>&1 ||
  fail "cmake --install failed: $(cat "$tmp/install.log")"
checkInstalledTree "$tmp/prefix" "$source"
checkExampleRun "$tmp/prefix/bin/rtpsim" "$reference" "$source" "$tmp/run"
checkManLookup "$tmp/prefix/share/man"
echo "installation into a prefix: passed"
