#!/usr/bin/env bash
# Installs what is missing, builds, prepares a start directory holding the working file (copied
# only when absent) and starts the program there. VORNBD_START_DIR chooses the folder
# (default: ~/VornBD).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
start="${VORNBD_START_DIR:-$HOME/VornBD}"
mkdir -p "$start"
[ -e "$start/VornCfg.xml" ] || cp data/VornCfg.xml "$start/VornCfg.xml"
exe="$(pwd)/build/ui/vornbd"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "No display to show the window on: set DISPLAY, or run scripts/screenshot.sh to render" >&2
    echo "the window into a picture. The command-line tool is build/cli/vornbd-cli." >&2
    exit 1
fi
cd "$start"
exec "$exe" "$@"
