#!/usr/bin/env bash
# Clean-build times of two revisions side by side, with the tests and
# without them (-DPELMORA_TESTS=OFF), interleaved so that a busy machine
# weighs on both alike. No compiler cache is used.
#
#   bench/compile_time.sh BEFORE AFTER [ROUNDS] [JOBS]   (default 2 rounds, -j8)
#
# Prints one line per build: revision, tests on/off, wall seconds and the
# CPU seconds of every compiler and linker it ran (user + system), the
# steadier figure on a machine that others share.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
before=${1:?revision before}
after=${2:?revision after}
rounds=${3:-2}
jobs=${4:-8}
work=$(mktemp -d "${TMPDIR:-/tmp}/pelmora-compile.XXXXXX")
trap 'rm -rf "$work"' EXIT

for rev in "$before" "$after"; do
  mkdir -p "$work/$rev"
  git -C "$root" archive "$rev" | tar -x -C "$work/$rev"
done

echo "CPU: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs), $(nproc) cores, -j$jobs"
for ((round = 1; round <= rounds; round++)); do
  for tests in ON OFF; do
    for rev in "$before" "$after"; do
      rm -rf "$work/build"
      cmake -S "$work/$rev" -B "$work/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DPELMORA_TESTS=$tests >/dev/null
      /usr/bin/time -f '%e %U %S' -o "$work/time" cmake --build "$work/build" -j"$jobs" >/dev/null
      read -r wall user sys <"$work/time"
      printf '%s tests=%s wall %.1f s, cpu %.1f s\n' "$rev" "$tests" "$wall" \
        "$(echo "$user + $sys" | bc)"
    done
  done
done
