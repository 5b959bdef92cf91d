#!/usr/bin/env bash
# Memory of `torvdb search --limit 0` (every hit written): peak anonymous
# memory (bench/anon_memory.sh) and wall time, for a common keyword in
# titles and bodies, beside another build's torvdb when given.
#
#   bench/search_memory.sh [BUILD_DIR [BASELINE_BUILD_DIR]] (default build-rel)
# The sample (300,000 articles) is made once in $PELMORA_BENCH_DIR/s300k
# (default /tmp/pelmora-bench).
set -euo pipefail
here=$(dirname "$0")
build=${1:-build-rel}
baseline=${2:-}
dir=${PELMORA_BENCH_DIR:-/tmp/pelmora-bench}/s300k
keyword=${KEYWORD:-THE}
if [[ ! -s $dir/torvdb.mdb ]]; then
  mkdir -p "$dir"
  "$build/bin/torvdb" sample --articles 300000 --out "$dir" > /dev/null
fi
grep -m1 'model name' /proc/cpuinfo
echo "cores: $(nproc)"
for b in "$build" ${baseline:+"$baseline"}; do
  for mode in --title --content; do
    hits=$("$b/bin/torvdb" search "$mode" "$keyword" --limit 0 "$dir" 2> /dev/null | wc -l)
    /usr/bin/time -f "$b $mode $keyword: $hits hits, %e s" \
      "$b/bin/torvdb" search "$mode" "$keyword" --limit 0 "$dir" > /dev/null
    LD_LIBRARY_PATH=$b/bin "$here/anon_memory.sh" \
      "$b/bin/torvdb" search "$mode" "$keyword" --limit 0 "$dir"
  done
done
