#!/usr/bin/env bash
# The README opens with two commands: the first builds the programs without
# the tests and runs rtpsim on the example, the second switches the tests on
# again, builds them and runs the suite. CI runs the second word for word.
#   readme_commands_test.sh SOURCE_DIR
set -euo pipefail
source=$1
. "$(dirname "$0")/install_checks.sh"

# The first line of each of the README's first two sh blocks.
commands=$(awk '/^```sh$/ { inBlock = 1; next } inBlock { print; inBlock = 0; if (++n == 2) exit }' \
  "$source/README.md")
build=$(sed -n 1p <<<"$commands")
tests=$(sed -n 2p <<<"$commands")
[[ $build == *"-DBUILD_TESTING=OFF"* && $build == *"./build/rtpsim examples/"* ]] ||
  fail "the README's first command does not build without the tests and run the example: $build"
[[ $tests == *"-DBUILD_TESTING=ON"* && $tests == *"ctest --test-dir build"* ]] ||
  fail "the README's second command does not switch the tests on and run them: $tests"
grep -qxF -- "$tests" "$source/.ci/run" || fail ".ci/run does not run the README's test command: $tests"
echo "README commands: passed"
