#!/usr/bin/env python3
"""Word recall of torvdb's HTML text against a text browser's dump.

For each page, the words `w3m -dump` shows are compared with the words of
the article torvdb builds from the same page: recall is the share of the
browser's words (counted with their repeats) that the article holds too. Words of navigation blocks (<nav>, role="navigation"),
which torvdb leaves out on purpose, are left out of the browser's count.
Words are runs of ASCII letters and digits, compared without case, so the
code page 437 conversion of other characters does not count against the
page's text.

    bench/html_recall.py [--bin build/bin] [--lost 15] PAGE_OR_DIR...

Needs w3m (apt-get install w3m). Each page gets the meta tags a build asks
for in a copy (its own number, product, version and OS), so pages as they
are shipped build whatever else the collection requires; nothing else is
changed. Prints one line per directory given and the words lost most often,
and how many <pre> blocks inside table cells keep every line as a line.
"""
import argparse
import collections
import html.parser
import pathlib
import re
import subprocess
import sys
import tempfile

WORD = re.compile(rb"[A-Za-z0-9]+")
HEAD = re.compile(rb"<head[^>]*>", re.IGNORECASE)


def words(data):
    return collections.Counter(w.lower() for w in WORD.findall(data))


class NavigationWords(html.parser.HTMLParser):
    """The words inside <nav> and role="navigation" blocks, which torvdb
    leaves out on purpose (every page of a manual repeats them)."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.words = collections.Counter()
        self.root = None  # the tag of the block being read, and its depth
        self.depth = 0

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if self.root is None:
            roles = (attrs.get("role") or "").lower().split()
            if tag == "nav" or "navigation" in roles:
                self.root, self.depth = tag, 1
            return
        if tag == self.root:
            self.depth += 1
        if attrs.get("alt"):
            self.words.update(words(attrs["alt"].encode()))

    def handle_endtag(self, tag):
        if self.root is not None and tag == self.root:
            self.depth -= 1
            if self.depth == 0:
                self.root = None

    def handle_data(self, data):
        if self.root is not None:
            self.words.update(words(data.encode()))


class CellPre(html.parser.HTMLParser):
    """The lines of each <pre> inside a table cell, as token tuples."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.blocks = []
        self.cells = 0
        self.pre = None

    def handle_starttag(self, tag, attrs):
        if tag in ("td", "th"):
            self.cells += 1
        elif tag == "pre" and self.cells and self.pre is None:
            self.pre = []
        elif tag == "br" and self.pre is not None:
            self.pre.append("\n")

    def handle_endtag(self, tag):
        if tag in ("td", "th") and self.cells:
            self.cells -= 1
        elif tag == "pre" and self.pre is not None:
            lines = [tuple(WORD.findall(l.encode())) for l in "".join(self.pre).split("\n")]
            self.blocks.append([l for l in lines if l])
            self.pre = None

    def handle_data(self, data):
        if self.pre is not None:
            self.pre.append(data)


def cell_pre_kept(page, body):
    """(blocks, kept): <pre> blocks in cells, and those whose every line is a
    line of the article."""
    parser = CellPre()
    parser.feed(page.read_bytes().decode("utf-8", "replace"))
    ours = {tuple(WORD.findall(l)) for l in body.split(b"\n")}
    blocks = [b for b in parser.blocks if b]
    return len(blocks), sum(all(l in ours for l in b) for b in blocks)


def navigation_words(page):
    parser = NavigationWords()
    parser.feed(page.read_bytes().decode("utf-8", "replace"))
    return parser.words


def pages_of(path):
    p = pathlib.Path(path)
    if p.is_file():
        return [p]
    return sorted(q for q in p.rglob("*") if q.suffix.lower() in (".html", ".htm") and q.is_file())


def staged(page, number):
    """The page with the meta tags a build needs, after <head> when it has one."""
    data = page.read_bytes()
    metas = (b'<meta name="number" content="%d"><meta name="product" content="P">'
             b'<meta name="version" content="1"><meta name="os" content="O">' % number)
    m = HEAD.search(data)
    if m is None:
        return metas + data
    return data[: m.end()] + metas + data[m.end():]


def article_bodies(torvdb, sources, work):
    """number -> body bytes (in UTF-8) of a collection built from `sources`.
    When the build refuses, each source is built alone, and a refused one
    counts as an article with no text."""
    collection = work / "collection"
    exported = work / "exported"
    built = subprocess.run([torvdb, "build", "--truncate", "--out", str(collection), str(sources)],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if built.returncode != 0:
        bodies = {}
        if len(list(sources.iterdir())) == 1:
            return bodies
        for i, source in enumerate(sorted(sources.iterdir())):
            alone = work / ("alone%d" % i)
            alone.mkdir()
            source.rename(alone / source.name)
            bodies.update(article_bodies(torvdb, alone, alone))
        return bodies
    subprocess.run([torvdb, "export", "--out", str(exported), str(collection)], check=True,
                   stdout=subprocess.DEVNULL)
    bodies = {}
    for f in exported.glob("*.txt"):
        data = f.read_bytes()
        exact = data.startswith(b"Encoding: cp437\n")
        body = data.split(b"\n\n", 1)[1] if b"\n\n" in data else b""
        if exact:
            body = body.decode("cp437").encode("utf-8")
        bodies[int(f.stem)] = body
    return bodies


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bin", default="build/bin")
    parser.add_argument("--lost", type=int, default=15, help="how many lost words to show")
    parser.add_argument("--each", action="store_true", help="name each page's lost words")
    parser.add_argument("paths", nargs="+")
    args = parser.parse_args()
    torvdb = str(pathlib.Path(args.bin) / "torvdb")
    total_seen = total_kept = 0
    total_pre = total_pre_kept = 0
    lost = collections.Counter()
    worst = []
    for path in args.paths:
        pages = pages_of(path)
        with tempfile.TemporaryDirectory() as tmp:
            work = pathlib.Path(tmp)
            sources = work / "sources"
            sources.mkdir()
            for number, page in enumerate(pages, 1):
                (sources / ("%06d.html" % number)).write_bytes(staged(page, number))
            bodies = article_bodies(torvdb, sources, work)
        seen = kept = 0
        pre = pre_kept = 0
        for number, page in enumerate(pages, 1):
            dump = subprocess.run(["w3m", "-dump", "-cols", "80", "-O", "UTF-8", "-T", "text/html",
                                   str(page)], check=True, capture_output=True).stdout
            shown = words(dump) - navigation_words(page)
            blocks, whole = cell_pre_kept(page, bodies.get(number, b""))
            pre += blocks
            pre_kept += whole
            ours = words(bodies.get(number, b""))
            common = sum((shown & ours).values())
            seen += sum(shown.values())
            kept += common
            lost.update(shown - ours)
            if args.each and shown - ours:
                print(page, " ".join("%s x%d" % (w.decode(), n) for w, n in (shown - ours).items()))
            if shown:
                worst.append((common / sum(shown.values()), str(page)))
        total_seen += seen
        total_kept += kept
        total_pre += pre
        total_pre_kept += pre_kept
        print("%-40s %5d pages %9d words  recall %.4f  <pre> in cells %d, lines kept %d" %
              (path, len(pages), seen, kept / seen if seen else 1.0, pre, pre_kept))
    print("%-40s %11s %9d words  recall %.4f  <pre> in cells %d, lines kept %d" %
          ("all", "", total_seen, total_kept / total_seen if total_seen else 1.0, total_pre,
           total_pre_kept))
    print("lowest:", ", ".join("%s %.3f" % (p, r) for r, p in sorted(worst)[:5]))
    print("lost most often:", " ".join("%s x%d" % (w.decode(), n)
                                       for w, n in lost.most_common(args.lost)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
