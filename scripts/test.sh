#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once in a normal build, then a
# 30-second smoke of each fuzz target, then the whole suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir build --output-on-failure -j"$(nproc)"

# The scanner's portable path (the only one on processors without SSE2): the core tests again.
cmake -S . -B build-portable -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORNBD_PORTABLE_SCANNER=ON \
    -DVORNBD_BUILD_BENCH=OFF >/dev/null
cmake --build build-portable -j"$(nproc)" --target core_tests
ctest --test-dir build-portable --output-on-failure -j"$(nproc)" -E 'NOT_BUILT|ui_tests'

# The Debian packages: built into dist/, unpacked and checked (scripts/check-packages.sh).
bash scripts/check-packages.sh

# Fuzz smoke: each libFuzzer target runs for 30 seconds on its seed corpus.
bash scripts/fuzz.sh 30

bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DVORNBD_SANITIZE=ON
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j"$(nproc)"

# ThreadSanitizer: the core and command-line tests (every engine that runs in threads, with
# enough work to start them). A report fails the test that caused it.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORNBD_TSAN=ON \
    -DVORNBD_BUILD_WINDOW=OFF >/dev/null
cmake --build build-tsan -j"$(nproc)" --target core_tests cli_tests vornbd-cli
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --test-dir build-tsan --output-on-failure -j"$(nproc)" -E 'NOT_BUILT|ui_tests'
