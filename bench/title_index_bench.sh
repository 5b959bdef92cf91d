#!/usr/bin/env bash
# The title index side by side with what it replaces, on a sample of
# 1,000,000 articles, in one run, the processor named first:
#
#   search:   torvdb search --title (through the index) for an absent
#             keyword against grep -c -i -F and rg -c -i -F over a file of
#             the same titles, and against BASELINE's torvdb (the walk) on
#             the same collection; then keywords of more than 200 hits (the
#             201st late, and early), this build against BASELINE's
#   cost:     torvdb sample --articles 1000000 with each build: wall time,
#             peak RSS and the size of torvdb.mdb
#   compact:  the peak anonymous memory of torvdb compact with each build
#             (bench/anon_memory.sh)
#
#   bench/title_index_bench.sh BUILD_DIR BASELINE_BUILD_DIR
#
# BASELINE_BUILD_DIR: a build without the index (for example main's, built
# in another directory). Collections go to $PELMORA_BENCH_DIR (default
# /tmp/pelmora-titles-bench, about 4 GB). hyperfine runs the searches
# (PELMORA_BENCH_RUNS rounds, default 30, after 3 warm-ups); install it
# and ripgrep with apt-get.
set -euo pipefail
export LC_ALL=C
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?BUILD_DIR}" && pwd)
baseline=$(cd "${2:?BASELINE_BUILD_DIR}" && pwd)
runs=${PELMORA_BENCH_RUNS:-30}
for tool in hyperfine rg grep /usr/bin/time; do
  command -v "$tool" > /dev/null || { echo "missing $tool (apt-get install hyperfine ripgrep time)" >&2; exit 2; }
done
work=${PELMORA_BENCH_DIR:-/tmp/pelmora-titles-bench}
mkdir -p "$work"
new=$build/bin/torvdb
old=$baseline/bin/torvdb

echo "processor: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2-), $(nproc) cores;" \
  "$(uname -sr); $(date -u +%Y-%m-%dT%H:%MZ); load $(cut -d' ' -f1-3 /proc/loadavg)"

echo
echo "== cost of the index: torvdb sample --articles 1000000"
for who in new old; do
  bin=$([[ $who == new ]] && echo "$new" || echo "$old")
  rm -rf "$work/$who"
  /usr/bin/time -f "  $who: %e s wall, %M KiB peak RSS" "$bin" sample --articles 1000000 \
    --out "$work/$who" > /dev/null
  echo "  $who: torvdb.mdb $(stat -c %s "$work/$who/torvdb.mdb") bytes"
done

collection=$work/new
LD_LIBRARY_PATH=$build/bin "$build/bench/retrieval_bench" "$collection" --titles |
  cut -f2- > "$work/titles.txt"
cat "$collection/torvdb.mdb" "$work/titles.txt" > /dev/null

search() {  # KEYWORD: this build, the baseline, on the same collection
  hyperfine -N -i --warmup 3 --runs "$runs" --style basic \
    -n "torvdb search --title (index)" "$new search --stop-at-limit --title '$1' $collection" \
    -n "baseline torvdb search --title (walk)" \
    "$old search --stop-at-limit --title '$1' $collection" "${@:2}" 2>&1 |
    grep -E '^Benchmark|Time \(mean|Range|times faster|±' || true
}

echo
echo "== title search, absent keyword \"QUANTUM FLUX\""
search "QUANTUM FLUX" \
  -n "grep -c -i -F (titles)" "grep -c -i -F 'QUANTUM FLUX' $work/titles.txt" \
  -n "rg -c -i -F (titles)" "rg -c -i -F 'QUANTUM FLUX' $work/titles.txt"
for keyword in "COPY CHARTS" "DISK 6"; do
  echo
  echo "== title search, \"$keyword\": $(grep -c -i -F "$keyword" "$work/titles.txt") titles"
  search "$keyword"
done

echo
echo "== torvdb compact, peak anonymous memory"
for who in new old; do
  bin=$([[ $who == new ]] && echo "$new" || echo "$old")
  "$root/bench/anon_memory.sh" "$bin" compact "$work/$who" 2>&1 | sed "s/^/  $who: /"
done
