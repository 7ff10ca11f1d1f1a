#!/usr/bin/env bash
# Installs what is missing, builds the window alone (no tests, no benchmarks), prepares a start
# directory holding the working file (copied only when absent) and starts the program there.
# VORNBD_START_DIR chooses the folder (default: ~/VornBD).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "No display to show the window on: set DISPLAY, or run scripts/screenshot.sh to render" >&2
    echo "the window into a picture. scripts/package.sh builds the command-line tool's package." >&2
    exit 1
fi
echo "Building the window in build/ (a first build takes about 2 minutes on 2 cores)..."
log=build/run-build.log
mkdir -p build
if ! { cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
       cmake --build build -j"$(nproc)" --target vornbd; } >"$log" 2>&1; then
    tail -40 "$log" >&2
    echo "The build failed; the whole log is $log" >&2
    exit 1
fi
start="${VORNBD_START_DIR:-$HOME/VornBD}"
mkdir -p "$start"
[ -e "$start/VornCfg.xml" ] || cp data/VornCfg.xml "$start/VornCfg.xml"
exe="$(pwd)/build/ui/vornbd"
cd "$start"
exec "$exe" "$@"
