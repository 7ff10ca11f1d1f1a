#!/usr/bin/env bash
# Builds the two Debian packages, vornbd-cli and vornbd, into dist/ from an optimised build
# without tests or benchmarks: package.sh [BUILD_DIR] (default build-package).
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build-package}"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DVORNBD_BUILD_TESTS=OFF \
    -DVORNBD_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null
cmake --build "$dir" -j"$(nproc)" >/dev/null
rm -f "$dir"/*.deb
(cd "$dir" && cpack -G DEB >cpack.log 2>&1) || { cat "$dir/cpack.log" >&2; exit 1; }
mkdir -p dist
rm -f dist/vornbd-cli_*.deb dist/vornbd_*.deb
cp "$dir"/vornbd-cli_*.deb "$dir"/vornbd_*.deb dist/
ls -1 dist/*.deb
