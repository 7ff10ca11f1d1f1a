#!/usr/bin/env bash
# Runs the benchmarks (optimised build): each hot path beside its competitor or floor, five
# repetitions, medians reported; then the form's build time.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh build-bench -DCMAKE_BUILD_TYPE=Release >/dev/null
./build-bench/bench/bench_core --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_display_aggregates_only=true "$@"
[ -x build-bench/bench/bench_form ] && ./build-bench/bench/bench_form 2>/dev/null
