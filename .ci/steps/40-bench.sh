#!/usr/bin/env bash
# Smoke run of the stage microbenchmarks: they build and each runs about
# once. Their timings mean nothing here; the measurements are bench/run's,
# run by hand.
set -euo pipefail
cmake -S . -B build -DRTPSIM_BUILD_BENCHMARKS=ON >/dev/null
cmake --build build -j"$(nproc)" --target rtpsim_stage_benchmarks rtpsim-bench-workload
./build/bench/rtpsim_stage_benchmarks --benchmark_min_time=0.001
./build/bench/rtpsim-bench-workload --help >/dev/null
