#!/usr/bin/env bash
# Renders the main window offscreen, with Profile1's WLANSettings selected, into
# docs/screenshot.png (or the file given).
set -euo pipefail
cd "$(dirname "$0")/.."
out="$(realpath -m "${1:-docs/screenshot.png}")"
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
start="$(mktemp -d)"
trap 'rm -rf "$start"' EXIT
cp data/VornCfg.xml "$start/"
mkdir -p "$(dirname "$out")"
exe="$(pwd)/build/ui/vornbd"
(cd "$start" && QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$start" "$exe" --screenshot "$out" --section 6)
echo "$out"
