#!/usr/bin/env bash
# Peak memory and time of `torvdb build` on sources made to cost memory:
# each case in a folder of its own, built by BUILD_DIR's torvdb (and by
# BASELINE_BUILD_DIR's, when given), with its exit status, wall time and
# peak resident set from /usr/bin/time.
#
#   bench/source_memory.sh [BUILD_DIR [BASELINE_BUILD_DIR]]
#
# The cases: a sparse header-format source of 2 GiB (default limits), 4.1
# million characters without a form in code page 437 (16 MB), a million
# unknown header lines (14 MB), front matter of a million keys (11 MB),
# quotes nested four million deep (8 MB) and a line of a million
# emphasis marks and links (10 MB); the last four with
# --max-source-size 32M.
set -euo pipefail
build=${1:-build}
baseline=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" <<'PY'
import os, sys
w = sys.argv[1]
head = "Number: 1\nTitle: T\nProduct: P\nVersion: V\nOS: O\n\n"
def write(case, name, text):
    os.makedirs(os.path.join(w, case), exist_ok=True)
    with open(os.path.join(w, case, name), "w") as f:
        f.write(text)
write("sparse", "huge.txt", head)
os.truncate(os.path.join(w, "sparse", "huge.txt"), 2 << 30)
write("unmapped", "marks.txt",
      head + "".join("\n" if i % 64 == 63 else "\u2713" for i in range(1 << 22)))
write("headers", "junk.txt", head[:-1] + "X-Junk: value\n" * 1000000 + "\nbody\n")
write("front-matter", "keys.md",
      "---\n" + "".join("k%d: v\n" % i for i in range(1000000)) + "---\n\n# Keys\n")
write("quotes", "deep.md", "# Deep\n\n" + "> " * 4000000 + "end\n")
write("inlines", "marks.md", "# Marks\n\n" + "*a [x](y) " * 1000000 + "\n")
PY

run() {
  local label=$1 bin=$2 case=$3
  shift 3
  rm -rf "$work/db"
  LD_LIBRARY_PATH=$bin /usr/bin/time -f "$label $case: exit %x, %e s, peak %M KiB" \
    "$bin/torvdb" build "$@" --product P --version 1 --os O --out "$work/db" "$work/$case" \
    2>&1 >/dev/null | tail -1 || true
}

for pair in "after:$build" ${baseline:+"before:$baseline"}; do
  label=${pair%%:*}
  bin=${pair#*:}/bin
  [ -x "$bin/torvdb" ] || bin=${pair#*:}
  run "$label" "$bin" sparse
  for case in unmapped headers front-matter quotes inlines; do
    run "$label" "$bin" "$case" --max-source-size 32M
  done
done
