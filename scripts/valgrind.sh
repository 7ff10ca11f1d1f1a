#!/usr/bin/env bash
# Runs the whole test suite (core, command-line and window tests) under valgrind's leak
# checker, in the normal build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
check=(valgrind --leak-check=full --errors-for-leak-kinds=definite --error-exitcode=1 --quiet)
for suite in core_tests cli_tests; do
    "${check[@]}" ./build/tests/"$suite" --gtest_brief=1
done
if [ -x build/tests/ui_tests ]; then
    mkdir -p build/xdg-runtime && chmod 700 build/xdg-runtime
    QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$(pwd)/build/xdg-runtime" "${check[@]}" \
        ./build/tests/ui_tests -silent
fi
echo "valgrind: no errors"
