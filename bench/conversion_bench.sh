#!/usr/bin/env bash
# The conversion of UTF-8 sources to code page 437 beside iconv on the same
# bytes, on text where almost no character has a form of its own: the
# Russian manual pages (manpages-ru, installed when missing and run as root),
# or the files named.
#
#   conversion: build/bench/conversion_bench FILE (the conversion alone, in
#               one process) against LC_ALL=C iconv -f UTF-8
#               -t CP437//TRANSLIT FILE, in turns (hyperfine)
#   build:      torvdb build of the same pages as header-format sources, one
#               article a page, and the same with BEFORE_BUILD_DIR's torvdb
#               when given (one run: the old conversion took seconds)
#
# The goal: the conversion at most twice iconv's time.
#
#   bench/conversion_bench.sh [BUILD_DIR [BEFORE_BUILD_DIR]] [-- FILE...]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
before=
if [[ $# -gt 0 && $1 != -- ]]; then build=$(cd "$1" && pwd); shift; fi
if [[ $# -gt 0 && $1 != -- ]]; then before=$(cd "$1" && pwd); shift; fi
[[ ${1:-} == -- ]] && shift
bench=$build/bench/conversion_bench
[[ -x $bench ]] || { echo "missing $bench: build the conversion_bench target" >&2; exit 2; }
command -v hyperfine > /dev/null || { echo "missing hyperfine (apt-get install hyperfine)" >&2; exit 2; }

work=${PELMORA_BENCH_DIR:-${TMPDIR:-/tmp}/pelmora-bench}/conversion
rm -rf "$work" && mkdir -p "$work/src"
trap 'rm -rf "$work"' EXIT

if [[ $# -gt 0 ]]; then
  pages=("$@")
else
  if [[ ! -d /usr/share/man/ru && $(id -u) -eq 0 ]]; then apt-get install -y -q manpages-ru > /dev/null; fi
  mapfile -t pages < <(find /usr/share/man/ru -type f -name '*.gz' | sort)
fi
[[ ${#pages[@]} -gt 0 ]] || { echo "no pages to convert" >&2; exit 2; }
number=0
for page in "${pages[@]}"; do
  number=$((number + 1))
  text=$(zcat -f "$page")
  printf '%s\n' "$text" >> "$work/all.txt"
  printf 'Number: %d\nTitle: %s\nProduct: pages\nVersion: 1\nOS: any\n\n%s\n' \
    "$number" "$(basename "$page" .gz)" "$text" > "$work/src/$number.txt"
done

grep -m1 'model name' /proc/cpuinfo || true
echo "cores: $(nproc); $number pages, $(wc -c < "$work/all.txt") bytes of UTF-8"
"$bench" "$work/all.txt" 5
hyperfine -N -w 3 -r 20 \
  -n conversion "$bench $work/all.txt" \
  -n iconv "env LC_ALL=C iconv -f UTF-8 -t CP437//TRANSLIT -o /dev/null $work/all.txt"

for side in "$build" ${before:+"$before"}; do
  start=$(date +%s.%N)
  "$side/bin/torvdb" build --out "$work/db" "$work/src" 2> "$work/warnings" | tail -1
  end=$(date +%s.%N)
  echo "torvdb build ($side): $(echo "$end - $start" | bc) s, $(wc -l < "$work/warnings") warning lines"
done
