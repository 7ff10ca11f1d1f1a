#!/usr/bin/env bash
# Renders the window's main states offscreen into PNG files (default: build/screenshots):
# a profile's WLANSettings, NetworkSettings with addresses, a GChannel section, the setting
# search in use and its result, the password dialog, a bulk export's report and the focus frame;
# then the same at a 14 pt font (font-14pt/) and scaled 1.5 times on 1024x768 (scaled-1.5x/).
# With --docs the two pictures the README shows are copied into docs/.
set -euo pipefail
cd "$(dirname "$0")/.."
docs=0
if [[ "${1:-}" == "--docs" ]]; then
    docs=1
    shift
fi
out="$(realpath -m "${1:-build/screenshots}")"
build="${BUILD_DIR:-build}"
if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target vornbd-screenshots -j2 >/dev/null
start="$(mktemp -d)"
trap 'rm -rf "$start"' EXIT
cp data/VornCfg.xml "$start/"
mkdir -p "$out"
exe="$(realpath "$build/ui/vornbd-screenshots")"
(cd "$start" && QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$start" "$exe" "$out" 2>/dev/null |
    grep -E '^(wrote|FAILED) ')
# The same states with a 14 pt application font, and scaled 1.5 times on a 1024x768 screen
# (683x512 of the window's own pixels).
(cd "$start" && QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$start" "$exe" "$out/font-14pt" \
    --font-size 14 --size 1100x760 2>/dev/null | grep -E '^(wrote|FAILED) ')
(cd "$start" && QT_QPA_PLATFORM=offscreen QT_SCALE_FACTOR=1.5 XDG_RUNTIME_DIR="$start" "$exe" \
    "$out/scaled-1.5x" --size 683x512 2>/dev/null | grep -E '^(wrote|FAILED) ')
if [[ $docs == 1 ]]; then
    cp "$out/network-settings.png" docs/window-network-settings.png
    cp "$out/find-setting.png" docs/window-find-setting.png
fi
