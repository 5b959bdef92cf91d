#!/usr/bin/env bash
# What --rank costs beside counting the same hits, on a sample of 1,000,000
# articles (about 1.3 GB of text; made once with `torvdb sample` in
# $PELMORA_BENCH_DIR, default $TMPDIR/pelmora-bench-rank): in each pair the
# plain search that counts every hit past the 200 it prints, and the same
# search with --rank, which scores every hit and prints the best 200.
#
#   pairs: PRINTER (a common keyword, some 780,000 articles); the same with
#          --limit 0 (every hit printed either way); --word PRINTER;
#          PRINTER or DISK (--any, two feeds)
#
# Each pair runs ROUNDS times (default 7) as one hyperfine call of a few
# runs, the order of the two turned round every other round, so a machine
# that gets busier weighs on both alike; the line per pair gives the median
# over the rounds of the ratio of medians (rank / plain), with its least and
# greatest. The page cache is warmed first; the processor is printed.
#
#   bench/rank_bench.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
export LC_ALL=C
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
rounds=${2:-7}
torvdb=$build/bin/torvdb
dir=${PELMORA_BENCH_DIR:-${TMPDIR:-/tmp}/pelmora-bench-rank}
if [[ ! -f $dir/torvdb.dat ]]; then
    mkdir -p "$dir"
    "$torvdb" sample --articles 1000000 --out "$dir" >/dev/null
fi
cat "$dir/torvdb.dat" "$dir/torvdb.mdb" >/dev/null
echo "cpu: $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) cpus, load $(cut -d' ' -f1-3 /proc/loadavg)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

pair() {
    local name=$1
    shift
    local plain="$torvdb search $* $dir"
    local ranked="$torvdb search $* --rank $dir"
    local ratios=() plain_ms=() rank_ms=()
    for ((r = 0; r < rounds; r++)); do
        local first=$plain second=$ranked
        if ((r % 2)); then first=$ranked second=$plain; fi
        hyperfine -N --style none --warmup 1 --runs 3 --export-json "$work/r.json" \
            "$first" "$second" >/dev/null 2>&1
        read -r p k < <(python3 - "$work/r.json" "$plain" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["results"]
by = {r["command"]: r["median"] for r in runs}
plain = by[sys.argv[2]]
rank = [v for c, v in by.items() if c != sys.argv[2]][0]
print(plain, rank)
PY
)
        plain_ms+=("$p")
        rank_ms+=("$k")
    done
    python3 - "$name" "${plain_ms[*]}" "${rank_ms[*]}" <<'PY'
import statistics, sys
name = sys.argv[1]
plain = [float(x) for x in sys.argv[2].split()]
rank = [float(x) for x in sys.argv[3].split()]
ratios = [k / p for p, k in zip(plain, rank)]
print(f"{name:<28} plain {statistics.median(plain)*1000:7.1f} ms  rank {statistics.median(rank)*1000:7.1f} ms"
      f"  ratio {statistics.median(ratios):.2f} ({min(ratios):.2f}..{max(ratios):.2f})")
PY
}

pair "PRINTER" --content PRINTER
pair "PRINTER --limit 0" --content PRINTER --limit 0
pair "PRINTER --word" --content PRINTER --word
pair "PRINTER or DISK" --content PRINTER --content DISK --any
