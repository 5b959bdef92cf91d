#!/usr/bin/env bash
# What the check before every change costs: `torvdb check` on a sample of
# ARTICLES articles (default 100,000), which is the walk every writer makes
# before it writes, and `torvdb add` of one article and `torvdb remove` of
# one, each on a fresh copy, with this build and optionally another
# (BASELINE_BUILD_DIR, built without the check) for the difference.
#
#   bench/check_before_change.sh [BUILD_DIR [BASELINE_BUILD_DIR [ARTICLES]]]
set -euo pipefail
build=${1:-build}
baseline=${2:-}
articles=${3:-100000}
work=${PELMORA_BENCH_DIR:-/tmp/pelmora-bench}/check-$articles
command -v hyperfine >/dev/null || { echo "needs hyperfine (apt-get install hyperfine)"; exit 2; }
mkdir -p "$work"
if [ ! -f "$work/base/torvdb.mdb" ]; then
  "$build/bin/torvdb" sample --articles "$articles" --seed 7 --out "$work/base"
fi
mkdir -p "$work/src"
cat > "$work/src/KB990001.md" <<'EOF'
---
number: 990001
title: Printer stops after the first page
product: Writer
version: 1.0
os: Linux
---
The printer stops after the first page.
EOF
number=$("$build/bin/torvdb" list "$work/base" | awk -F'\t' 'NR == 1 { print substr($1, 2) }')
lscpu | grep -m1 "Model name" || true
echo "collection: $articles articles, $(du -sh "$work/base" | cut -f1)"
prepare="rm -rf '$work/copy' && cp -r '$work/base' '$work/copy'"
runs=()
for b in "$build" $baseline; do
  t="$b/bin/torvdb"
  runs+=(-n "check ($b)" "'$t' check '$work/base'")
  runs+=(-n "add ($b)" "'$t' add --out '$work/copy' '$work/src/KB990001.md'")
  runs+=(-n "remove ($b)" "'$t' remove --out '$work/copy' $number")
done
# The copy is made before each run of every command; check reads only base.
hyperfine --warmup 2 --runs 10 --prepare "$prepare" "${runs[@]}"
