#!/bin/sh
# How well `torvdb search --rank --any` puts the page that answers a plain
# question first, on real manual pages nobody here wrote. Renders each page
# of MANDIR/man1..man8 with man -l into a header-format source (title: the
# file name and the NAME line; --plain-titles: the file name alone, so the
# body has to carry the answer), builds a collection of them, asks each
# question of bench/rank_questions.txt (one keyword per word) and prints the
# place the first answering page got, then how many were in the first three.
#
#   bench/rank_quality.sh [--plain-titles] MANDIR [TORVDB]
#   SEARCH_OPTIONS=--word bench/rank_quality.sh MANDIR    # more options for each search
set -eu
plain=false
if [ "${1:-}" = --plain-titles ]; then plain=true; shift; fi
mandir=${1:?usage: rank_quality.sh [--plain-titles] MANDIR [TORVDB]}
here=$(cd "$(dirname "$0")" && pwd)
torvdb=${2:-$here/../build/bin/torvdb}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/docs"
n=0
for page in "$mandir"/man[1-8]/*; do
    [ -f "$page" ] || continue
    n=$((n + 1))
    name=$(basename "$page" .gz)
    text=$(MANWIDTH=80 man -l "$page" 2>/dev/null | col -bx) || continue
    [ -n "$text" ] || continue
    what=$(printf '%s\n' "$text" | awk '/^NAME/ { getline; sub(/^ +/, ""); print; exit }')
    title=$name
    $plain || title="$name: $what"
    {
        printf 'Number: %d\nTitle: %s\nProduct: Debian\nVersion: 12\nOS: Linux\n\n' \
            "$n" "$(printf '%s' "$title" | cut -c1-75)"
        printf '%s\n' "$text"
    } >"$work/docs/$name.txt"
done
"$torvdb" build --truncate --keep-going --warnings summed --out "$work/kb" "$work/docs" >/dev/null 2>&1 ||
    [ $? -eq 3 ]
# The number of each page, to name the hits.
"$torvdb" list --format tsv "$work/kb" | cut -f1,2 | sed 's/: .*//' >"$work/names"
asked=0
top3=0
while IFS='	' read -r answers question; do
    case $answers in '#'* | '') continue ;; esac
    asked=$((asked + 1))
    set --
    for word in $question; do set -- "$@" --content "$word"; done
    "$torvdb" search "$@" ${SEARCH_OPTIONS:-} --any --rank --limit 10 --format tsv "$work/kb" 2>/dev/null |
        cut -f2 | sed 's/: .*//' >"$work/hits" || true
    place=$(awk -v answers="$answers" 'BEGIN { n = split(answers, a, ","); for (i = 1; i <= n; i++) want[a[i]] = 1 }
        want[$0] { print NR; exit }' "$work/hits")
    first=$(head -n 3 "$work/hits" | tr '\n' ' ')
    printf '%-4s %-28s %-40s %s\n' "${place:--}" "$answers" "$question" "$first"
    if [ -n "$place" ] && [ "$place" -le 3 ]; then top3=$((top3 + 1)); fi
done <"$here/rank_questions.txt"
echo "first three: $top3 of $asked questions"
