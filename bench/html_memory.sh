#!/usr/bin/env bash
# Peak memory and time of `torvdb build` on one large HTML page: a manual's
# page of headings, paragraphs with inline markup and links, lists, tables
# and <pre> blocks, repeated to SIZE megabytes (default 120).
#
#   bench/html_memory.sh [BUILD_DIR [SIZE_MB [BASELINE_BUILD_DIR]]]
#
# Prints the page's size and, for each build, the wall time and the peak
# resident set from /usr/bin/time -v, with its ratio to the page's size.
set -euo pipefail
build=${1:-build}
size_mb=${2:-120}
baseline=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work/page.html" "$size_mb" <<'PY'
import random, sys
random.seed(1)
words = "printer queue spool daemon config file kernel module driver socket timeout".split()
def para():
    text = " ".join(random.choice(words) if random.random() > .2 else
                    "<code>%s</code>" % random.choice(words) for _ in range(40))
    return '<p>%s <a href="x.html#a">link</a>.</p>\n' % text
limit = int(sys.argv[2]) * 1000 * 1000
parts = ['<html><head><title>Big</title><meta name="number" content="1">'
         '<meta name="product" content="P"><meta name="version" content="1">'
         '<meta name="os" content="O"></head><body>\n']
size, i = 0, 0
while size < limit:
    i += 1
    block = ("<h2>Section %d</h2>\n" % i + para() + para() +
             "<ul><li>one <b>bold</b></li><li>two</li></ul>\n"
             "<table><tr><td>a</td><td>b</td></tr><tr><td>c</td><td>d</td></tr></table>\n"
             "<pre>$ lpq\n$ lprm 12</pre>\n")
    parts.append(block)
    size += len(block)
parts.append("</body></html>\n")
open(sys.argv[1], "w").write("".join(parts))
PY
bytes=$(stat -c %s "$work/page.html")
echo "page: $bytes bytes; $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores"

run() {
  local bin=$1
  local limit=()
  # A build refuses a source past its size limit unless told otherwise.
  if "$bin/torvdb" help build 2>&1 | grep -q -- --max-source-size; then
    limit=(--max-source-size "$((bytes + 1))")
  fi
  rm -rf "$work/collection"
  /usr/bin/time -v "$bin/torvdb" build "${limit[@]}" --out "$work/collection" "$work/page.html" \
    > /dev/null 2> "$work/time.txt" || { cat "$work/time.txt"; return 1; }
  local rss wall
  rss=$(awk '/Maximum resident/ {print $6}' "$work/time.txt")
  wall=$(awk '/Elapsed/ {print $8}' "$work/time.txt")
  awk -v name="$bin" -v rss="$rss" -v wall="$wall" -v bytes="$bytes" 'BEGIN {
    printf "%-30s %8s wall  %7.0f MiB peak RSS  %5.2fx the page\n", name, wall, rss / 1024,
           rss * 1024 / bytes }'
}
run "$build/bin"
[[ -n $baseline ]] && run "$baseline/bin"
exit 0
