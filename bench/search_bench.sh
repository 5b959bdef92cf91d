#!/usr/bin/env bash
# Side-by-side timings of the three operations on a sample collection of
# 1,000,000 articles and about 1 GiB of text, made once with `torvdb sample`
# and kept in $PELMORA_BENCH_DIR (default $TMPDIR/pelmora-bench or
# /tmp/pelmora-bench; about 1.6 GB).
#
#   content search:  torvdb search --content   vs  rg -i -F -c   vs  a memchr pass
#                    (rg looking for one byte that is not there: a plain memchr)
#   title search:    torvdb search --title     vs  grep -c -i -F vs  sqlite3 upper(title) LIKE
#   retrieval:       bench/retrieval_bench: time per lookup over 10,000 random numbers
#
# The keyword occurs nowhere, so every tool reads everything; the file is
# read once beforehand so all of them start warm.
#
#   bench/search_bench.sh [BUILD_DIR]     (a Release build; default: build)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
torvdb=$build/bin/torvdb
retrieval=$build/bench/retrieval_bench
for tool in "$torvdb" "$retrieval"; do
  [[ -x $tool ]] || { echo "missing $tool: build targets torvdb and retrieval_bench first" >&2; exit 2; }
done
for tool in hyperfine rg sqlite3; do
  command -v "$tool" > /dev/null || { echo "missing $tool (apt-get install $tool)" >&2; exit 2; }
done
export LD_LIBRARY_PATH="$build/bin${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"

work=${PELMORA_BENCH_DIR:-${TMPDIR:-/tmp}/pelmora-bench}
collection=$work/collection
mkdir -p "$work"
if [[ ! -f $collection/torvdb.dat ]]; then
  echo "making the sample collection in $collection ..."
  "$torvdb" sample --articles 1000000 --text-size 1G --out "$collection"
fi
if [[ ! -f $work/titles.db ]]; then
  "$retrieval" "$collection" --titles > "$work/titles.tsv"
  rm -f "$work/titles.db.tmp"
  # ascii mode: no quote handling, so titles with '"' import as they stand
  sqlite3 "$work/titles.db.tmp" -cmd "create table t(num text, title text)" \
    -cmd ".mode ascii" -cmd '.separator "\t" "\n"' ".import '$work/titles.tsv' t"
  mv "$work/titles.db.tmp" "$work/titles.db"
fi

keyword="QUANTUM FLUX"
text=$collection/torvdb.dat
cat "$text" "$work/titles.tsv" "$work/titles.db" "$collection/torvdb.mdb" > /dev/null
echo "text file: $(stat -c %s "$text") bytes; titles: $(wc -l < "$work/titles.tsv")"

run() {  # hyperfine over the commands given; no match exits 1 for grep and rg
  hyperfine --warmup 2 --runs "${PELMORA_BENCH_RUNS:-10}" --ignore-failure --style basic "$@"
}

echo; echo "== content search, keyword \"$keyword\""
run "'$torvdb' search --content '$keyword' '$collection'" \
    "rg -i -F -c '$keyword' '$text'" \
    "rg -c -F -a '~' '$text'"

echo; echo "== title search, keyword \"$keyword\""
run "'$torvdb' search --title '$keyword' '$collection'" \
    "grep -c -i -F '$keyword' '$work/titles.tsv'" \
    "sqlite3 '$work/titles.db' \"select count(*) from t where upper(title) like '%$keyword%'\""

echo; echo "== retrieval by number"
"$retrieval" "$collection" 10000
