#!/usr/bin/env bash
# Smoke run of the live benchmark: rtpsim-play and rtpsim-relay each run for
# one second on loopback through the harness. The figures mean nothing
# here; bench/live_run measures, run by hand.
set -euo pipefail
cmake -S . -B build -DRTPSIM_BUILD_BENCHMARKS=ON >/dev/null
cmake --build build -j"$(nproc)" --target rtpsim-live-bench rtpsim-play rtpsim-relay
for kind in play relay; do
  line=$(./build/bench/rtpsim-live-bench "$kind" 200 1 build)
  echo "$line"
  if [[ $line != *" status=0 "* ]]; then
    echo "live benchmark smoke: rtpsim-$kind did not end with status 0" >&2
    exit 1
  fi
done
bash -n bench/live_run
