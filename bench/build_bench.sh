#!/usr/bin/env bash
# Timings of building collections with torvdb, with wall time and peak
# memory from /usr/bin/time:
#
#   sample:  torvdb sample --articles 1000000 (about 1.3 GB of text), then
#            torvdb check on the result
#   build:   torvdb build from SOURCES article source files (default 20000,
#            about 1.3 KB of body each; at most 1000000, numbered 1 to
#            999999 and the last 0), made once with awk
#
# then each build's peak anonymous memory (bench/anon_memory.sh, a second
# run of each: its sampling costs CPU, so it is kept apart from the timings).
#
# Work files go to $PELMORA_BENCH_DIR/build (default $TMPDIR/pelmora-bench or
# /tmp/pelmora-bench; about 2 GB while it runs, the collections are removed
# at the end).
#
#   bench/build_bench.sh [BUILD_DIR] [SOURCES]   (a Release build; default: build)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
sources=${2:-20000}
torvdb=$build/bin/torvdb
[[ -x $torvdb ]] || { echo "missing $torvdb: build the torvdb target first" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "missing /usr/bin/time (apt-get install time)" >&2; exit 2; }

work=${PELMORA_BENCH_DIR:-${TMPDIR:-/tmp}/pelmora-bench}/build
mkdir -p "$work"
trap 'rm -rf "$work/sample" "$work/built"' EXIT

# Runs a command under /usr/bin/time; prints "LABEL  wall  peak-RSS".
timed() {
  local label=$1
  shift
  local stats
  stats=$(mktemp)
  /usr/bin/time -f "%e %M" -o "$stats" "$@" > /dev/null
  read -r wall rss < "$stats"
  rm -f "$stats"
  awk -v l="$label" -v w="$wall" -v r="$rss" 'BEGIN { printf "%-34s %8.2f s %8.1f MiB\n", l, w, r / 1024 }'
}

size_mib() { awk -v b="$(stat -c %s "$1")" 'BEGIN { printf "%.1f", b / 1048576 }'; }

echo "torvdb: $torvdb"
printf '%-34s %10s %12s\n' "" "wall" "max RSS"

# PELMORA_BENCH_MAKE_ONLY=1 only makes the sources (bench/cores_bench.sh).
if [[ -z ${PELMORA_BENCH_MAKE_ONLY:-} ]]; then
rm -rf "$work/sample"
timed "sample --articles 1000000" "$torvdb" sample --articles 1000000 --out "$work/sample"
printf '  text %.0f MiB, table %.0f MiB\n' "$(size_mib "$work/sample/torvdb.dat")" \
  "$(size_mib "$work/sample/torvdb.mdb")"
timed "check (1000000 articles)" "$torvdb" check "$work/sample"
rm -rf "$work/sample"
fi

src=$work/sources-$sources
if [[ ! -f $src/.done ]]; then
  echo "making $sources article source files in $src ..."
  rm -rf "$src"
  mkdir -p "$src"
  awk -v n="$sources" -v dir="$src" 'BEGIN {
    srand(1)
    split("printer driver memory setup network file disk screen font macro report " \
          "table index modem mouse error window page record option", w, " ")
    for (i = 1; i <= n; i++) {
      f = sprintf("%s/%03d/%06d.txt", dir, i % 100, i)
      if (i <= 100) system("mkdir -p " dir "/" sprintf("%03d", i % 100))
      printf "Number: %d\nTitle: The %s %s stops after the %s\nProduct: Bench Product %d\n" \
             "Version: %d.%d\nOS: Bench OS\n\n", i % 1000000, w[int(rand()*20)+1], w[int(rand()*20)+1],
             w[int(rand()*20)+1], i % 17, i % 5, i % 3 > f
      lines = 4 + int(rand() * 30)
      for (l = 0; l < lines; l++) {
        line = ""
        while (length(line) < 60) line = line w[int(rand()*20)+1] " "
        print line > f
      }
      close(f)
    }
  }'
  touch "$src/.done"
fi
[[ -z ${PELMORA_BENCH_MAKE_ONLY:-} ]] || exit 0
rm -rf "$work/built"
timed "build from $sources sources" "$torvdb" build --out "$work/built" "$src"
printf '  text %.1f MiB\n' "$(size_mib "$work/built/torvdb.dat")"

echo "peak anonymous memory (a second run of each):"
rm -rf "$work/sample" "$work/built"
"$root/bench/anon_memory.sh" "$torvdb" sample --articles 1000000 --out "$work/sample" 2>&1 |
  sed 's|): /[^ ]*/torvdb |): torvdb |'
rm -rf "$work/sample"
"$root/bench/anon_memory.sh" "$torvdb" build --out "$work/built" "$src" 2>&1 |
  sed 's|): /[^ ]*/torvdb |): torvdb |'
