#!/usr/bin/env bash
# Peak anonymous memory of a command: runs it and samples RssAnon from
# /proc/PID/status every millisecond or so until it ends. File pages mapped
# from the collection (RssFile) are not counted: they belong to the page cache.
#
#   bench/anon_memory.sh COMMAND [ARGS...]
# prints "peak RssAnon: N KiB (peak RssFile: M KiB)" on stderr; the command's
# output goes to /dev/null.
set -euo pipefail
"$@" > /dev/null &
pid=$!
anon=0
file=0
while [[ -r /proc/$pid/status ]]; do
  while read -r key value _; do
    case $key in
      RssAnon:) ((value > anon)) && anon=$value ;;
      RssFile:) ((value > file)) && file=$value ;;
    esac
  done < /proc/$pid/status 2> /dev/null || true
  [[ $(cut -d' ' -f3 /proc/$pid/stat 2> /dev/null) == Z ]] && break
done
wait "$pid" || true
echo "peak RssAnon: $anon KiB (peak RssFile: $file KiB): $*" >&2
