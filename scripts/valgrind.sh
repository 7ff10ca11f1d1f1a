#!/usr/bin/env bash
# Runs the core and command-line test suites under valgrind's leak checker (normal build).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
for suite in core_tests cli_tests; do
    valgrind --leak-check=full --errors-for-leak-kinds=definite --error-exitcode=1 \
        --trace-children=no --quiet ./build/tests/"$suite" --gtest_brief=1
done
