#!/usr/bin/env bash
# Side-by-side timings of the searches on a sample collection of 1,000,000
# articles and about 1 GiB of text, made once with `torvdb sample` and kept
# in $PELMORA_BENCH_DIR (default $TMPDIR/pelmora-bench or /tmp/pelmora-bench;
# about 1.7 GB).
#
#   title search:    torvdb search --title   vs  grep -c -i -F and rg -c -i -F
#                    over a file of the same titles, sqlite3 upper(title) LIKE
#   content search:  torvdb search --content, with its threads and with
#                    PELMORA_THREADS=1, vs rg -i -F -c, grep -i -F -c and a
#                    memchr pass (rg looking for one byte that is not there),
#                    for five keywords: absent, rare, 20 characters long, one
#                    of common letters, and one whose 201st article comes in
#                    the first megabytes, so the search stops early
#   content search at the memory's limit: an absent keyword with threads
#                    against memchr on as many threads over the same map
#                    (bench/map_scan_bench) and rg over the same bytes cut
#                    into 268 files; one thread against one-thread memchr;
#                    every hit counted (--limit 0 PRINTER) against
#                    rg -i -F -c PRINTER, with 15 threads, two and on 7 CPUs
#                    (taskset -c 0-6); a two-word keyword against a
#                    one-word one of the same length
#   retrieval:       bench/retrieval_bench: time per lookup over 10,000 numbers
#
# The commands of a table run in turns, round after round (one warm-up round
# first, not counted; each round starts with the next command), so a machine
# that gets busier or quieter meanwhile weighs on all of them alike; each line gives the median and the least of
# the rounds and the median's ratio to the table's first line. The page cache
# is warmed first. It prints the processor it ran on.
#
#   bench/search_bench.sh [BUILD_DIR [BASELINE_BUILD_DIR]]
#
# BUILD_DIR: a Release build (default: build). BASELINE_BUILD_DIR: another
# build whose torvdb runs beside it, for figures before and after a change.
# PELMORA_BENCH_RUNS sets the rounds (default 15); PELMORA_BENCH_CASES=counting
# runs only the rows of every hit counted. Each line after a table's first
# also gives the ratio to the first line's time taken within each round: the
# median and the range of those ratios. Missing comparison tools
# (ripgrep, sqlite3) are installed with apt-get when run as root.
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
baseline=${2:+$(cd "$2" && pwd)}
torvdb=$build/bin/torvdb
retrieval=$build/bench/retrieval_bench
map_scan=$build/bench/map_scan_bench
for tool in "$torvdb" "$retrieval" "$map_scan" ${baseline:+"$baseline/bin/torvdb"}; do
  [[ -x $tool ]] || { echo "missing $tool: build torvdb, retrieval_bench and map_scan_bench first" >&2; exit 2; }
done
missing=()
command -v rg > /dev/null || missing+=(ripgrep)
command -v sqlite3 > /dev/null || missing+=(sqlite3)
if ((${#missing[@]})); then
  if [[ $(id -u) -eq 0 ]] && command -v apt-get > /dev/null; then
    apt-get install -y -qq "${missing[@]}" > /dev/null
  else
    echo "missing ${missing[*]} (apt-get install ${missing[*]})" >&2
    exit 2
  fi
fi
export LD_LIBRARY_PATH="$build/bin${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
rounds=${PELMORA_BENCH_RUNS:-15}
prepare=""

work=${PELMORA_BENCH_DIR:-${TMPDIR:-/tmp}/pelmora-bench}
collection=$work/collection
mkdir -p "$work"
if [[ ! -f $collection/torvdb.dat ]]; then
  echo "making the sample collection in $collection ..."
  "$torvdb" sample --articles 1000000 --text-size 1G --out "$collection"
fi
if [[ ! -f $work/titles.db ]]; then
  "$retrieval" "$collection" --titles > "$work/titles.tsv"
  cut -f2- "$work/titles.tsv" > "$work/titles.txt"
  rm -f "$work/titles.db.tmp"
  # ascii mode: no quote handling, so titles with '"' import as they stand
  sqlite3 "$work/titles.db.tmp" -cmd "create table t(num text, title text)" \
    -cmd ".mode ascii" -cmd '.separator "\t" "\n"' ".import '$work/titles.tsv' t"
  mv "$work/titles.db.tmp" "$work/titles.db"
fi

text=$collection/torvdb.dat
titles=$work/titles.txt
cat "$text" "$titles" "$work/titles.db" "$collection/torvdb.mdb" > /dev/null

echo "processor: $(lscpu | sed -n 's/^Model name: *//p' | head -1)," \
  "$(nproc) cores; $(uname -sr); $(date -u +%Y-%m-%d)"
echo "text file: $(stat -c %s "$text") bytes; titles: $(wc -l < "$titles"); $rounds rounds"

# stats: numbers on stdin, one a line; prints their median, least and
# greatest.
stats() {
  sort -g | awk '{ t[NR] = $1 }
    END { m = NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2; print m, t[1], t[NR] }'
}

# compare LABEL COMMAND LABEL COMMAND ...: the commands in turns, then one
# line each. Exit statuses are not looked at (no match is 1 for grep and rg).
compare() {
  local -a labels=() commands=()
  while (($#)); do
    labels+=("$1")
    commands+=("$2")
    shift 2
  done
  local samples
  samples=$(mktemp)
  local round turn i start n=${#commands[@]}
  for ((round = 0; round <= rounds; round++)); do
    # Each round starts one command further on, so none always follows the
    # same one (a long scan leaves the caches to whoever comes next).
    for ((turn = 0; turn < n; turn++)); do
      i=$(((round + turn) % n))
      # The page cache's state for the run, untimed ($prepare, if set).
      [[ -z $prepare ]] || eval "$prepare"
      start=$EPOCHREALTIME
      # Not /dev/null: grep stops at the first match when it sees it.
      eval "${commands[i]}" > "$work/out" 2>&1 || true
      ((round == 0)) || echo "$round $i $start $EPOCHREALTIME" >> "$samples"
    done
  done
  # Per command: median, least, the ratio of the medians to the first
  # command's, and the ratio within each round (median, least..greatest).
  local first med least rmed rlo rhi
  for i in "${!commands[@]}"; do
    read -r med least _ < <(awk -v i="$i" '$2 == i { print ($4 - $3) * 1000 }' "$samples" | stats)
    if ((i == 0)); then
      first=$med
      printf "  %-44s median %8.1f ms   min %8.1f ms   %6.2fx\n" "${labels[i]}" "$med" "$least" 1
      continue
    fi
    read -r rmed rlo rhi < <(awk -v i="$i" '{ t[$1, $2] = $4 - $3 }
      $2 == i { r[$1] = 1 } END { for (k in r) print t[k, i] / t[k, 0] }' "$samples" | stats)
    printf "  %-44s median %8.1f ms   min %8.1f ms   %6.2fx   per round %.2f (%.2f..%.2f)\n" \
      "${labels[i]}" "$med" "$least" "$(awk -v a="$med" -v b="$first" 'BEGIN { print a / b }')" \
      "$rmed" "$rlo" "$rhi"
  done
  rm -f "$samples"
}

# PELMORA_BENCH_CASES=counting runs only the rows of every hit counted.
all_cases=1
[[ ${PELMORA_BENCH_CASES:-all} == counting ]] && all_cases=

# torvdb counts the hits past its limit unless told to stop at the first of
# them as the program's screens do: time the program's own search. (A
# baseline build older than the option stops there anyway.)
stop="--stop-at-limit"
absent="QUANTUM FLUX"

# The threaded scan's fixed cost: the absent keyword against memchr on as
# many threads over the same map, on every CPU, on 7 and on 2 (taskset),
# with the text file in the page cache in three ways, set before each run:
# re-read (dropped from the cache, then read through with cat, which brings
# it in large pieces), mapped in (dropped, then brought back by one memchr
# pass over a map without advice: small pieces, which every later map
# faults in a few pages at a time) and evicted (dropped: the search reads
# it from the disk); memchr maps as torvdb does (large pages), and also
# without that advice, as before it, and the search's matcher alone over
# the same map (what is left of torvdb's time once its start and its open
# are taken away); then an early stop (the 201st article
# in the first megabytes) beside the baseline, the text in the cache and
# evicted.
# Dropping the text from the page cache (map_scan_bench's posix_fadvise)
# touches this sample's file only, so run it on a sample of your own
# (PELMORA_BENCH_DIR). PELMORA_BENCH_ONLY=fixed runs this part alone;
# PELMORA_BENCH_CPU_SETS names other CPUs for it (below).
evict="'$map_scan' '$text' evict > /dev/null"
fixed_cost() {
  local cpus=$1 threads=$2 pin=""
  [[ $cpus == all ]] || pin="taskset -c $cpus "
  local state
  for state in re-read mapped-in evicted; do
    case $state in
      re-read) prepare="$evict; cat '$text' > /dev/null" ;;
      mapped-in) prepare="$evict; '$map_scan' '$text' $threads memchr-plain > /dev/null" ;;
      evicted) prepare="$evict" ;;
    esac
    echo
    echo "== absent \"$absent\", CPUs $cpus ($threads threads), text $state (ratio: time / Pelmora's)"
    compare "torvdb search --content" "$pin'$torvdb' search --content '$absent' '$collection'" \
      ${baseline:+"baseline torvdb search --content"} \
      ${baseline:+"$pin'$baseline/bin/torvdb' search --content '$absent' '$collection'"} \
      "memchr, $threads threads, same map" "$pin'$map_scan' '$text' $threads memchr" \
      "memchr, $threads threads, no large pages" "$pin'$map_scan' '$text' $threads memchr-plain" \
      "the matcher alone, $threads threads, same map" \
      "$pin'$map_scan' '$text' $threads matcher '$absent'"
  done
  for state in cached evicted; do
    case $state in
      cached) prepare="cat '$text' > /dev/null" ;;
      evicted) prepare="$evict" ;;
    esac
    echo
    echo "== early stop \"PRINTER DRIVER\", CPUs $cpus, text $state (ratio: time / Pelmora's)"
    compare "torvdb search --content" "$pin'$torvdb' search $stop --content 'PRINTER DRIVER' '$collection'" \
      ${baseline:+"baseline torvdb search --content"} \
      ${baseline:+"$pin'$baseline/bin/torvdb' search $stop --content 'PRINTER DRIVER' '$collection'"}
  done
  prepare=""
}
if [[ -n $all_cases && ${PELMORA_BENCH_ONLY:-fixed} == fixed ]]; then
  all_threads=$(nproc)
  ((all_threads > 16)) && all_threads=16
  # PELMORA_BENCH_CPU_SETS="8-14 7" (CPUs, then threads; sets apart by ";")
  # runs on those CPUs instead, away from whatever else the machine runs.
  IFS=';' read -r -a sets <<< "${PELMORA_BENCH_CPU_SETS:-all $all_threads;0-6 7;0,1 2}"
  for set in "${sets[@]}"; do
    # shellcheck disable=SC2086
    fixed_cost $set
  done
  cat "$text" > /dev/null
  [[ ${PELMORA_BENCH_ONLY:-} != fixed ]] || exit 0
fi
if [[ -n $all_cases ]]; then
echo
echo "== title search, keyword \"$absent\" (ratio: time / Pelmora's)"
compare "torvdb search --title" "'$torvdb' search $stop --title '$absent' '$collection'" \
  ${baseline:+"baseline torvdb search --title"} \
  ${baseline:+"'$baseline/bin/torvdb' search --title '$absent' '$collection'"} \
  "grep -c -i -F (titles)" "grep -c -i -F '$absent' '$titles'" \
  "rg -c -i -F (titles)" "rg -c -i -F '$absent' '$titles'" \
  "sqlite3 upper(title) LIKE" \
  "sqlite3 '$work/titles.db' \"select count(*) from t where upper(title) like '%$absent%'\""

# absent; rare (80 articles); 20 characters (23 articles); common letters
# (none, but candidates everywhere); the 201st article within the first MB.
for keyword in "$absent" "BYTES ALWAYS. OTHER" "PASTING A REPORT. RE" "THE THE" "PRINTER DRIVER"; do
  echo
  echo "== content search, keyword \"$keyword\" (ratio: time / Pelmora's with threads)"
  compare "torvdb search --content" "'$torvdb' search $stop --content '$keyword' '$collection'" \
    "the same, PELMORA_THREADS=1" \
    "PELMORA_THREADS=1 '$torvdb' search $stop --content '$keyword' '$collection'" \
    ${baseline:+"baseline torvdb search --content"} \
    ${baseline:+"'$baseline/bin/torvdb' search --content '$keyword' '$collection'"} \
    "rg -i -F -c" "rg -i -F -c '$keyword' '$text'" \
    "grep -i -F -c" "grep -i -F -c '$keyword' '$text'" \
    "memchr pass (rg -c -F -a '~')" "rg -c -F -a '~' '$text'"
done

fi

# The same bytes as a few hundred files, for rg's own threads.
parts=$work/parts
if [[ ! -f $parts/done ]]; then
  rm -rf "$parts"
  mkdir -p "$parts"
  split -n 268 -d -a 3 "$text" "$parts/part."
  touch "$parts/done"
fi
cat "$parts"/part.* > /dev/null
threads=$(nproc)
((threads > 16)) && threads=16

if [[ -n $all_cases ]]; then
echo
echo "== content search at the memory's limit, keyword \"$absent\" (ratio: time / Pelmora's)"
compare "torvdb search --content, threads" "'$torvdb' search --content '$absent' '$collection'" \
  "memchr, $threads threads, same map" "'$map_scan' '$text' $threads memchr" \
  "rg -c -F -a '~' over 268 files" "rg -c -F -a '~' '$parts'" \
  "rg -i -F -c over 268 files" "rg -i -F -c '$absent' '$parts'"
echo
echo "== the same on one thread (ratio: time / Pelmora's)"
compare "torvdb search --content, PELMORA_THREADS=1" \
  "PELMORA_THREADS=1 '$torvdb' search --content '$absent' '$collection'" \
  "memchr, 1 thread, same map" "'$map_scan' '$text' 1 memchr"
fi
echo
echo "== every hit counted: --limit 0 PRINTER (ratio: time / Pelmora's)"
compare "torvdb search --content PRINTER --limit 0" \
  "'$torvdb' search --content PRINTER --limit 0 '$collection'" \
  ${baseline:+"baseline torvdb, the same"} \
  ${baseline:+"'$baseline/bin/torvdb' search --content PRINTER --limit 0 '$collection'"} \
  "rg -i -F -c PRINTER" "rg -i -F -c PRINTER '$text'" \
  "rg -i -F -c PRINTER over 268 files" "rg -i -F -c PRINTER '$parts'"
echo
echo "== the same on two threads (ratio: time / Pelmora's)"
compare "torvdb search --content PRINTER --limit 0, PELMORA_THREADS=2" \
  "PELMORA_THREADS=2 '$torvdb' search --content PRINTER --limit 0 '$collection'" \
  ${baseline:+"baseline torvdb, the same"} \
  ${baseline:+"PELMORA_THREADS=2 '$baseline/bin/torvdb' search --content PRINTER --limit 0 '$collection'"} \
  "rg -j2 -i -F -c PRINTER over 268 files" "rg -j2 -i -F -c PRINTER '$parts'"
echo
echo "== the same on 7 CPUs, taskset -c 0-6 (ratio: time / Pelmora's)"
compare "torvdb search --content PRINTER --limit 0, 7 CPUs" \
  "taskset -c 0-6 '$torvdb' search --content PRINTER --limit 0 '$collection'" \
  ${baseline:+"baseline torvdb, the same"} \
  ${baseline:+"taskset -c 0-6 '$baseline/bin/torvdb' search --content PRINTER --limit 0 '$collection'"} \
  "rg -j7 -i -F -c PRINTER over 268 files" "taskset -c 0-6 rg -j7 -i -F -c PRINTER '$parts'" \
  "rg -i -F -c PRINTER, 7 CPUs" "taskset -c 0-6 rg -i -F -c PRINTER '$text'"
[[ -n $all_cases ]] || exit 0
echo
echo "== every title hit listed: --title PRINTER --limit 0 (ratio: time / Pelmora's)"
compare "torvdb search --title PRINTER --limit 0" \
  "'$torvdb' search --title PRINTER --limit 0 '$collection'" \
  ${baseline:+"baseline torvdb, the same"} \
  ${baseline:+"'$baseline/bin/torvdb' search --title PRINTER --limit 0 '$collection'"} \
  "grep -c -i -F PRINTER (titles)" "grep -c -i -F PRINTER '$titles'" \
  "rg -c -i -F PRINTER (titles)" "rg -c -i -F PRINTER '$titles'"
# Two words against one word of the same length, absent and common.
for pair in "QUANTUM FLUX/QUANTUMSFLUX" "DRIVER PAPER/DRIVERSPAPER"; do
  two=${pair%/*}
  one=${pair#*/}
  echo
  echo "== two words \"$two\" against one \"$one\" (ratio: time / the two words')"
  compare "torvdb search --content '$two' --limit 0" \
    "'$torvdb' search --content '$two' --limit 0 '$collection'" \
    "torvdb search --content '$one' --limit 0" \
    "'$torvdb' search --content '$one' --limit 0 '$collection'" \
    "the two words, PELMORA_THREADS=1" \
    "PELMORA_THREADS=1 '$torvdb' search --content '$two' --limit 0 '$collection'" \
    "the one word, PELMORA_THREADS=1" \
    "PELMORA_THREADS=1 '$torvdb' search --content '$one' --limit 0 '$collection'" \
    "rg -i -F -c '${two%% *}'" "rg -i -F -c '${two%% *}' '$text'"
done

echo
echo "== retrieval by number"
"$retrieval" "$collection" 10000
