#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for the given number of seconds
# (default 30) on a copy of its seed corpus. A crash stops the script with its input saved in
# build-fuzz/crashes/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DVORNBD_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    >/dev/null
cmake --build build-fuzz -j"$(nproc)" >/dev/null
mkdir -p build-fuzz/crashes
for target in reader document export csv field_rules; do
    work="build-fuzz/corpus/$target"
    mkdir -p "$work"
    cp -n fuzz/corpus/"$target"/* "$work"/ 2>/dev/null || true
    dict=()
    [ "$target" = reader ] && dict=(-dict=fuzz/vornbd.dict)
    echo "fuzz_$target: ${seconds}s"
    ./build-fuzz/fuzz/fuzz_"$target" "${dict[@]}" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix=build-fuzz/crashes/"$target"- "$work" 2>build-fuzz/fuzz_"$target".log ||
        { tail -40 build-fuzz/fuzz_"$target".log; exit 1; }
    grep -E "stat::number_of_executed_units" build-fuzz/fuzz_"$target".log || true
done
