#!/usr/bin/env bash
# torvdb sync over an unchanged tree of SOURCES Markdown files (default
# 100000, in 100 folders, no front matter, a torvdb.yaml at the top) beside
# `find -newer`, which also looks at every file and nothing more, and
# beside `find -newer` plus `stat` of every file (what an outside script
# would need to learn a change); then a sync after 1% of the files were
# edited. hyperfine prints each mean with its spread and the ratios.
#
# Work files go to $PELMORA_BENCH_DIR/sync (default $TMPDIR/pelmora-bench or
# /tmp/pelmora-bench; about 900 MB for 100,000 sources).
#
#   bench/sync_bench.sh [BUILD_DIR] [SOURCES] [BASELINE_BUILD_DIR]
#
# (Release builds; default: build.) With PELMORA_BENCH_CPUS (a taskset
# list: 0 for one CPU, 0-14) every command runs on those CPUs; with a
# baseline, its torvdb syncs a copy of the same collection in the same
# runs. PELMORA_BENCH_ROUNDS (default 3) rounds of the unchanged sync
# beside find -newer, one after another, each command in each: the median
# of the rounds and the median of the ratios taken within each round (and,
# with a baseline, of this sync to the baseline's, also within each round).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
sources=${2:-100000}
baseline=${3:+$(cd "$3" && pwd)}
torvdb=$build/bin/torvdb
[[ -x $torvdb ]] || { echo "missing $torvdb: build the torvdb target first" >&2; exit 2; }
command -v hyperfine > /dev/null || { echo "missing hyperfine (apt-get install hyperfine)" >&2; exit 2; }
pin=${PELMORA_BENCH_CPUS:+taskset -c $PELMORA_BENCH_CPUS}
rounds=${PELMORA_BENCH_ROUNDS:-3}

work=${PELMORA_BENCH_DIR:-${TMPDIR:-/tmp}/pelmora-bench}/sync
tree=$work/docs-$sources
db=$work/db
mkdir -p "$work"

if [[ ! -f $tree/.done ]]; then
  echo "making $sources Markdown files in $tree ..."
  rm -rf "$tree"
  mkdir -p "$tree"
  printf 'product: Example Writer\nversion: "2.1"\nos: Linux\n' > "$tree/torvdb.yaml"
  awk -v n="$sources" -v dir="$tree" 'BEGIN {
    for (i = 0; i < n; i++) {
      folder = sprintf("%s/part%03d", dir, i % 100)
      if (i < 100) system("mkdir -p " folder)
      file = sprintf("%s/page%06d.md", folder, i)
      printf "# Page %d of the manual\n\nThe spooler stops after page %d.\n", i, i > file
      close(file)
    }
  }'
  touch "$tree/.done"
fi

echo "torvdb: $torvdb"
grep -m1 'model name' /proc/cpuinfo || true
echo "cores: $(nproc)"
rm -rf "$db"
/usr/bin/time -f "first sync: %e s, %M KiB max RSS" "$torvdb" sync -C "$db" "$tree" > /dev/null
stamp=$work/stamp
touch "$stamp"

echo "CPUs: ${PELMORA_BENCH_CPUS:-all}; $(uptime)"
names=("torvdb sync (unchanged)" "find -newer" "find -newer, stat of each")
commands=("$pin $torvdb sync -C $db $tree" "$pin find $tree -newer $stamp"
          "$pin find $tree -type f -newer $stamp -o -type f -printf '%s %T@\n'")
if [[ -n $baseline ]]; then
  rm -rf "$db-baseline"
  cp -r "$db" "$db-baseline"
  names+=("baseline torvdb sync (unchanged)")
  commands+=("$pin $baseline/bin/torvdb sync -C $db-baseline $tree")
fi
args=()
for i in "${!commands[@]}"; do args+=(-n "${names[$i]}" "${commands[$i]}"); done
for r in $(seq 1 "$rounds"); do
  hyperfine --warmup 2 --runs 10 -N --style none --export-json "$work/round$r.json" "${args[@]}" \
    > /dev/null
done
python3 - "$work" "$rounds" <<'PY'
import json, statistics, sys
work, rounds = sys.argv[1], int(sys.argv[2])
data = [json.load(open(f"{work}/round{r}.json"))["results"] for r in range(1, rounds + 1)]
for i, first in enumerate(data[0]):
    medians = [d[i]["median"] * 1e3 for d in data]
    users = [d[i]["user"] * 1e3 for d in data]
    ratios = [d[i]["median"] / d[1]["median"] for d in data]
    print(f"{first['command']:<34} {statistics.median(medians):7.1f} ms "
          f"(rounds {min(medians):.1f} .. {max(medians):.1f}), user {statistics.median(users):5.1f} ms, "
          f"to find -newer {statistics.median(ratios):.2f} ({min(ratios):.2f} .. {max(ratios):.2f})")
if len(data[0]) > 3:
    ratios = [d[0]["median"] / d[3]["median"] for d in data]
    print(f"{'this sync to the baseline':<34} {statistics.median(ratios):.3f} "
          f"({min(ratios):.3f} .. {max(ratios):.3f}) within each round")
PY

# 1% of the files edited (a line appended before each run).
changed=$((sources / 100))
hyperfine --runs 5 -N \
  --prepare "sh -c 'for i in \$(seq 0 $((changed - 1))); do j=\$((i * 97 % $sources)); echo edit >> \$(printf \"$tree/part%03d/page%06d.md\" \$((j % 100)) \$j); done'" \
  -n "torvdb sync (1% edited)" "$pin $torvdb sync -C $db $tree"
