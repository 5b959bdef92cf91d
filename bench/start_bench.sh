#!/usr/bin/env bash
# torvdb's start and exit for a search of a small collection (100 articles,
# made with `torvdb sample`), whose work is next to nothing: the process
# start (the loader, the libraries and their relocations, the engine, the
# collection's open) is what is timed. Beside /bin/true, a C program's
# start, and `torvdb --version`, which loads no engine. With a baseline
# build, its torvdb runs in the same rounds.
#
# Rounds of hyperfine -N (each command many times in a round, the rounds
# one after another, every command in each), on one CPU; each line gives the
# median of the rounds' means, their range, and the median of the ratios
# to the first torvdb line within each round. Then for each torvdb the
# loader's own figures (LD_DEBUG=statistics) and the objects it loads.
#
#   bench/start_bench.sh [BUILD_DIR [BASELINE_BUILD_DIR]]
#
# PELMORA_BENCH_CPU (default 0) names the CPU, PELMORA_BENCH_ROUNDS (5) and
# PELMORA_BENCH_RUNS (300, per command and round) the counts.
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
baseline=${2:+$(cd "$2" && pwd)}
cpu=${PELMORA_BENCH_CPU:-0}
rounds=${PELMORA_BENCH_ROUNDS:-5}
runs=${PELMORA_BENCH_RUNS:-300}
command -v hyperfine > /dev/null || { echo "missing hyperfine (apt-get install hyperfine)" >&2; exit 2; }
work=${PELMORA_BENCH_DIR:-${TMPDIR:-/tmp}/pelmora-bench}/start
mkdir -p "$work"
coll=$work/collection
[[ -f $coll/torvdb.mdb ]] || "$build/bin/torvdb" sample --articles 100 -C "$coll" > /dev/null

names=("true" "after --version" "after search --title" "after search --content")
commands=("/bin/true" "$build/bin/torvdb --version"
          "$build/bin/torvdb search --title ZZZ -C $coll"
          "$build/bin/torvdb search --content ZZZ -C $coll")
if [[ -n $baseline ]]; then
  names+=("before --version" "before search --title" "before search --content")
  commands+=("$baseline/bin/torvdb --version" "$baseline/bin/torvdb search --title ZZZ -C $coll"
             "$baseline/bin/torvdb search --content ZZZ -C $coll")
fi
echo "build: $build${baseline:+, baseline: $baseline}"
grep -m1 'model name' /proc/cpuinfo || true
echo "CPU $cpu; $(uptime)"
args=()
for i in "${!commands[@]}"; do args+=(-n "${names[$i]}" "${commands[$i]}"); done
for r in $(seq 1 "$rounds"); do
  taskset -c "$cpu" hyperfine -N -i --warmup 30 --runs "$runs" --style none \
    --export-json "$work/round$r.json" "${args[@]}" > /dev/null 2>&1
done
python3 - "$work" "$rounds" <<'PY'
import json, statistics, sys
work, rounds = sys.argv[1], int(sys.argv[2])
data = [json.load(open(f"{work}/round{r}.json"))["results"] for r in range(1, rounds + 1)]
ref = 2  # the first torvdb search line
for i, first in enumerate(data[0]):
    means = [d[i]["mean"] * 1e3 for d in data]
    ratios = [d[i]["mean"] / d[ref]["mean"] for d in data]
    print(f"{first['command']:<26} {statistics.median(means):6.3f} ms "
          f"(rounds {min(means):.3f} .. {max(means):.3f})  "
          f"ratio to 'after search --title' {statistics.median(ratios):.2f}")
PY
for dir in "$build" ${baseline:+"$baseline"}; do
  echo "== $dir/bin/torvdb search --title"
  echo "objects loaded: $(LD_DEBUG=files "$dir/bin/torvdb" search --title ZZZ -C "$coll" 2>&1 |
    grep -c 'calling init:' || true)"
  echo "needed: $(readelf -d "$dir/bin/torvdb" | grep -o 'NEEDED.*' | grep -o '\[.*\]' | tr -d '[]' |
    tr '\n' ' ')"
  LD_DEBUG=statistics "$dir/bin/torvdb" search --title ZZZ -C "$coll" 2>&1 |
    grep -E 'total startup time|number of relocations:|relative relocations:' |
    sed 's/^ *[0-9]*: *//' || true
done
