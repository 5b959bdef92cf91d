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
#   bench/sync_bench.sh [BUILD_DIR] [SOURCES]   (a Release build; default: build)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
sources=${2:-100000}
torvdb=$build/bin/torvdb
[[ -x $torvdb ]] || { echo "missing $torvdb: build the torvdb target first" >&2; exit 2; }
command -v hyperfine > /dev/null || { echo "missing hyperfine (apt-get install hyperfine)" >&2; exit 2; }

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

hyperfine --warmup 2 --runs 10 -N \
  -n "torvdb sync (unchanged)" "$torvdb sync -C $db $tree" \
  -n "find -newer" "find $tree -newer $stamp" \
  -n "find -newer, stat of each" "find $tree -type f -newer $stamp -o -type f -printf '%s %T@\n'"

# 1% of the files edited (a line appended before each run).
changed=$((sources / 100))
hyperfine --runs 5 -N \
  --prepare "sh -c 'for i in \$(seq 0 $((changed - 1))); do j=\$((i * 97 % $sources)); echo edit >> \$(printf \"$tree/part%03d/page%06d.md\" \$((j % 100)) \$j); done'" \
  -n "torvdb sync (1% edited)" "$torvdb sync -C $db $tree"
