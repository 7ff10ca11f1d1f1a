#!/usr/bin/env bash
# Whole-process measurements of bulk as a sync (hyperfine), each beside its floor in the same
# run: a re-run with nothing changed against verify of the same folder, one changed row, a new
# folder against the durable C floor (bench/durable_floor.c), and the peak memory of a
# 1,000,000-row dry run with a report. Figures go to docs/performance.md by hand.
#
#   bash scripts/bench-process.sh [BUILD_DIR] [WORK_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-rel}
work=${2:-$(mktemp -d /tmp/vornbd-bench-XXXXXX)}
mkdir -p "$work"
if [ ! -x "$build/cli/vornbd-cli" ]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVORNBD_BUILD_BENCH=OFF \
        -DVORNBD_BUILD_TESTS=OFF >/dev/null
    cmake --build "$build" --target vornbd-cli >/dev/null
fi
cli=$(realpath "$build/cli/vornbd-cli")
cc -O2 -o "$work/durable_floor" bench/durable_floor.c
cp data/VornCfg.xml "$work/cfg.xml"
cd "$work"

rows() { # N: a list of N phones
    echo "MAC,Username,Password"
    for ((i = 0; i < $1; i++)); do printf '0014%08X,user%d,pw%d\n' "$i" "$i" "$i"; done
}
rows 10000 >list.csv
state() { find "$1" -name 'WLAN*.xml' -printf '%f %i %T@ %m\n' | sort; }

echo "== a new folder, default --jobs, against the durable floor"
rm -rf probe && mkdir probe && "$cli" -q bulk cfg.xml list.csv --out probe
size=$(stat -c %s probe/WLAN001400000000.xml)
hyperfine --warmup 1 --runs 5 --prepare 'rm -rf new && mkdir new' \
    "$cli -q bulk cfg.xml list.csv --out new" \
    "./durable_floor new 10000 $size"

echo "== a re-run with nothing changed, against verify of the same folder"
rm -rf same && mkdir same && "$cli" -q bulk cfg.xml list.csv --out same
state same >before.txt
hyperfine --warmup 1 --runs 10 \
    "$cli -q bulk cfg.xml list.csv --out same" \
    "$cli -q verify cfg.xml list.csv --out same"
state same >after.txt
cmp -s before.txt after.txt && echo "no file touched" || echo "FILES TOUCHED"

echo "== one row changed"
sed 's/^001400001388,user5000,pw5000$/001400001388,user5000,changed/' list.csv >one.csv
"$cli" -q bulk cfg.xml one.csv --out same
state same >after.txt
echo "files written: $(diff before.txt after.txt | grep -c '^>' || true)"

echo "== 1,000,000 rows, --dry-run --report"
rows 1000000 >million.csv
/usr/bin/time -v "$cli" -q bulk cfg.xml million.csv --out same --dry-run --report report.json \
    2>&1 | grep -E 'Maximum resident|Elapsed'
