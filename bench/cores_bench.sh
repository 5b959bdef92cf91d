#!/usr/bin/env bash
# torvdb's work on every core beside a peer doing the same reading, on the
# same CPUs (taskset), paired and interleaved: each round runs torvdb and
# its peer one after the other, the order turning each round, and the
# ratio torvdb / peer is taken within the round. Prints each one's median
# and range and the ratio's median with its range over the rounds.
#
#   html:    torvdb build of a folder of HTML pages (PELMORA_BENCH_HTML, a
#            copy is made; e.g. Debian's erlang-doc, 1,060 pages, 184 MB)
#            beside `w3m -dump` of the same pages on as many processes
#   small:   torvdb build of SOURCES small header-format sources (default
#            1,000,000, the tree build_bench.sh makes) beside rg reading
#            every file (an absent string) with the same threads, and with one
#   compact: torvdb compact of that collection beside copying torvdb.mdb and
#            torvdb.dat and syncing the copies, both on the same CPUs; with
#            BASELINE_BUILD_DIR set, also that build's compact beside this one
#
# Work files go to $PELMORA_BENCH_DIR (default $TMPDIR/pelmora-bench or
# /tmp/pelmora-bench; about 4 GB for 1,000,000 sources).
#
#   bench/cores_bench.sh [BUILD_DIR [CORES [SOURCES [ROUNDS]]]]   (a Release build)
#   PELMORA_BENCH_CASES="html small compact" chooses the cases.
#   BASELINE_BUILD_DIR=DIR (another Release build, e.g. of main before a
#   change) adds to the small case the same build by DIR's torvdb, paired.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
cores=${2:-7}
sources=${3:-1000000}
rounds=${4:-5}
cases=${PELMORA_BENCH_CASES:-html small compact}
torvdb=$build/bin/torvdb
[[ -x $torvdb ]] || { echo "missing $torvdb: build the torvdb target first" >&2; exit 2; }
for tool in rg w3m taskset; do
  command -v $tool > /dev/null || { echo "missing $tool (apt-get install ripgrep w3m util-linux)" >&2; exit 2; }
done
work=${PELMORA_BENCH_DIR:-${TMPDIR:-/tmp}/pelmora-bench}
mkdir -p "$work"
pin="taskset -c 0-$((cores - 1))"

echo "torvdb: $torvdb"
echo "CPU: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), $(nproc) cores here, $cores used"

# paired LABEL PREPARE COMMAND PEER_LABEL PEER_COMMAND [PEER_PREPARE]: ROUNDS
# paired rounds after one not counted; PREPARE runs before torvdb's turn,
# PEER_PREPARE before the peer's, untimed.
paired() {
  local label=$1 prepare=$2 command=$3 peer_label=$4 peer=$5 peer_prepare=${6:-:}
  local samples round a b start
  samples=$(mktemp)
  for ((round = 0; round <= rounds; round++)); do
    for turn in 0 1; do
      if (((round + turn) % 2 == 0)); then
        eval "$prepare"
        start=$EPOCHREALTIME
        eval "$command" > /dev/null 2>&1 || true
        a=$(awk -v s="$start" -v e="$EPOCHREALTIME" 'BEGIN { print (e - s) * 1000 }')
      else
        eval "$peer_prepare"
        start=$EPOCHREALTIME
        eval "$peer" > /dev/null 2>&1 || true
        b=$(awk -v s="$start" -v e="$EPOCHREALTIME" 'BEGIN { print (e - s) * 1000 }')
      fi
    done
    ((round == 0)) || echo "$a $b" >> "$samples"
  done
  awk -v l="$label" -v p="$peer_label" '
    function median(x, n,   i, j, t) {
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (x[j] < x[i]) { t = x[i]; x[i] = x[j]; x[j] = t }
      return n % 2 ? x[(n + 1) / 2] : (x[n / 2] + x[n / 2 + 1]) / 2
    }
    { a[NR] = $1; b[NR] = $2; r[NR] = $1 / $2 }
    END {
      n = NR
      ma = median(a, n); lo_a = a[1]; hi_a = a[n]
      mb = median(b, n); lo_b = b[1]; hi_b = b[n]
      mr = median(r, n); lo_r = r[1]; hi_r = r[n]
      printf "  %-40s median %9.1f ms  (%.1f to %.1f)\n", l, ma, lo_a, hi_a
      printf "  %-40s median %9.1f ms  (%.1f to %.1f)\n", p, mb, lo_b, hi_b
      printf "  ratio, paired over %d rounds: median %.2f (%.2f to %.2f)\n", n, mr, lo_r, hi_r
    }' "$samples"
  rm -f "$samples"
}

if [[ " $cases " == *" html "* && -n ${PELMORA_BENCH_HTML:-} ]]; then
  html=$work/html
  if [[ ! -f $html/.done ]]; then
    rm -rf "$html"
    mkdir -p "$html"
    cp -r "$PELMORA_BENCH_HTML" "$html/pages"
    printf 'product: Bench Manual\nversion: "1"\nos: Linux\n' > "$html/pages/torvdb.yaml"
    touch "$html/.done"
  fi
  echo
  echo "== build of $(find "$html/pages" -name '*.html' | wc -l) HTML pages" \
    "($(find "$html/pages" -name '*.html' -printf '%s\n' | awk '{ s += $1 } END { printf "%.0f", s / 1e6 }') MB), $cores cores"
  paired "torvdb build --keep-going" "rm -rf '$html/kb'" \
    "$pin '$torvdb' build --keep-going -C '$html/kb' '$html/pages'" \
    "w3m -dump, $cores processes" \
    "find '$html/pages' -name '*.html' -print0 | $pin xargs -0 -P $cores -n 8 w3m -dump -T text/html"
elif [[ " $cases " == *" html "* ]]; then
  echo
  echo "== HTML build: set PELMORA_BENCH_HTML to a folder of HTML pages"
fi

src=$work/build/sources-$sources
if [[ " $cases " == *" small "* || " $cases " == *" compact "* ]] && [[ ! -f $src/.done ]]; then
  echo "making $sources sources with bench/build_bench.sh's generator ..."
  PELMORA_BENCH_MAKE_ONLY=1 "$root/bench/build_bench.sh" "$build" "$sources" > /dev/null
fi

if [[ " $cases " == *" small "* ]]; then
  echo
  echo "== build of $sources small sources ($(du -sm "$src" | cut -f1) MB on disk), $cores cores"
  paired "torvdb build" "rm -rf '$work/small-kb'" \
    "$pin '$torvdb' build -C '$work/small-kb' '$src'" \
    "rg -j$cores reading every file" "$pin rg -j$cores -uuu -c -F 'QUANTUM FLUX' '$src'"
  paired "torvdb build" "rm -rf '$work/small-kb'" \
    "$pin '$torvdb' build -C '$work/small-kb' '$src'" \
    "rg -j1 reading every file" "$pin rg -j1 -uuu -c -F 'QUANTUM FLUX' '$src'"
  if [[ -n ${BASELINE_BUILD_DIR:-} ]]; then
    baseline=$(cd "$BASELINE_BUILD_DIR" && pwd)/bin/torvdb
    paired "torvdb build" "rm -rf '$work/small-kb'" \
      "$pin '$torvdb' build -C '$work/small-kb' '$src'" \
      "baseline torvdb build" "$pin '$baseline' build -C '$work/small-kb' '$src'" \
      "rm -rf '$work/small-kb'"
  fi
fi

if [[ " $cases " == *" compact "* ]]; then
  kb=$work/compact-kb
  [[ -f $kb/torvdb.dat ]] || "$torvdb" build -C "$kb" "$src" > /dev/null
  echo
  echo "== compact of the collection of $sources sources" \
    "(torvdb.dat $(($(stat -c %s "$kb/torvdb.dat") >> 20)) MiB, torvdb.mdb $(($(stat -c %s "$kb/torvdb.mdb") >> 20)) MiB)"
  paired "torvdb compact" ":" "$pin '$torvdb' compact -C '$kb'" \
    "cp + fsync of the two files" \
    "$pin cp '$kb/torvdb.dat' '$kb/torvdb.mdb' '$work/' && $pin sync -d '$work/torvdb.dat' '$work/torvdb.mdb'"
  rm -f "$work/torvdb.dat" "$work/torvdb.mdb"
  if [[ -n ${BASELINE_BUILD_DIR:-} ]]; then
    baseline=$(cd "$BASELINE_BUILD_DIR" && pwd)/bin/torvdb
    paired "torvdb compact" ":" "$pin '$torvdb' compact -C '$kb'" \
      "baseline compact ($baseline)" "$pin '$baseline' compact -C '$kb'"
  fi
fi
