#include "intake/html/split.h"

#include <algorithm>
#include <unordered_map>

#include "intake/html/tags.h"

namespace intake {
namespace {

bool IsOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Elements that never hold others.
bool IsVoid(std::string_view name) {
  return IsOneOf(name, {"area",  "base",   "br",       "col",     "embed",  "hr",      "img",
                        "input", "link",   "meta",     "param",   "source", "track",   "wbr",
                        "frame", "keygen", "basefont", "bgsound", "image",  "menuitem"});
}

// Elements whose end the parser finds without an end tag: a later one of
// their kind (or a block, for <p>) closes them. They count toward the
// nesting while open, but a piece cut inside them needs nothing opened again.
bool ClosesItself(std::string_view name) { return IsOneOf(name, {"p", "li", "dt", "dd"}); }

// Table parts, ignored outside a table and closed by the next of their kind
// inside one; the <table> around them is what counts. The document's own
// elements are merged, never nested.
bool NeverOpen(std::string_view name) {
  return IsOneOf(name, {"tr", "td", "th", "thead", "tbody", "tfoot", "colgroup", "caption", "html",
                        "head", "body"});
}

// Elements whose content is text up to their end tag, markup included.
bool HoldsRawText(std::string_view name) {
  return IsOneOf(name, {"script", "style", "textarea", "title", "xmp", "iframe", "noembed",
                        "noframes", "plaintext"});
}

bool EndsBlock(std::string_view name) {
  return IsOneOf(
      name, {"p",          "div",     "li",      "ul",      "ol",     "dl",      "dd",      "dt",
             "table",      "tr",      "pre",     "h1",      "h2",     "h3",      "h4",      "h5",
             "h6",         "section", "article", "main",    "header", "footer",  "aside",   "nav",
             "blockquote", "figure",  "form",    "details", "center", "address", "fieldset"});
}

// Start tags that close an open <p>.
bool ClosesParagraph(std::string_view name) {
  return EndsBlock(name) || IsOneOf(name, {"hr", "menu", "dir", "hgroup", "summary", "figcaption",
                                           "listing", "plaintext", "xmp", "dialog", "search"});
}

// The elements an end tag of another name does not close past (the
// parser's "special" elements), and those no end tag looks past at all.
bool IsSpecial(std::string_view name) {
  return EndsBlock(name) || ClosesParagraph(name) || HoldsRawText(name) || IsVoid(name) ||
         IsOneOf(name, {"applet",
                        "button",
                        "caption",
                        "col",
                        "colgroup",
                        "frameset",
                        "marquee",
                        "noscript",
                        "object",
                        "select",
                        "template",
                        "tbody",
                        "tfoot",
                        "th",
                        "thead",
                        "td",
                        "mi",
                        "mo",
                        "mn",
                        "ms",
                        "mtext",
                        "annotation-xml",
                        "foreignobject",
                        "desc"});
}

bool IsScopeBoundary(std::string_view name) {
  return IsOneOf(name, {"applet",         "caption",       "html", "table", "td",  "th",  "marquee",
                        "object",         "template",      "mi",   "mo",    "mn",  "ms",  "mtext",
                        "annotation-xml", "foreignobject", "desc", "title", "svg", "math"});
}

bool IsFormatting(std::string_view name) {
  return IsOneOf(name, {"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike",
                        "strong", "tt", "u"});
}

// Start tags that leave SVG or MathML for HTML.
bool BreaksOut(std::string_view name) {
  return IsOneOf(
      name, {"b",      "big",  "blockquote", "body",  "br",   "center", "code",    "dd",   "div",
             "dl",     "dt",   "em",         "embed", "h1",   "h2",     "h3",      "h4",   "h5",
             "h6",     "head", "hr",         "i",     "img",  "li",     "listing", "menu", "meta",
             "nobr",   "ol",   "p",          "pre",   "ruby", "s",      "small",   "span", "strong",
             "strike", "sub",  "sup",        "table", "tt",   "u",      "ul",      "var",  "font"});
}

// Inside these, SVG and MathML hold HTML again.
bool HoldsHtml(std::string_view name) {
  return IsOneOf(
      name, {"foreignobject", "desc", "title", "mi", "mo", "mn", "ms", "mtext", "annotation-xml"});
}

bool EndsName(std::string_view html, std::size_t pos) {
  return pos >= html.size() || IsHtmlBlank(html[pos]) || html[pos] == '/' || html[pos] == '>';
}

// Whether `html` at `pos` holds "<NAME" or "</NAME" (by `closing`) followed by
// the end of a tag name, in any case.
bool TagAt(std::string_view html, std::size_t pos, std::string_view name, bool closing) {
  const std::size_t start = pos + (closing ? 2 : 1);
  if (html.substr(pos, start - pos) != (closing ? "</" : "<")) return false;
  return LowerAscii(html.substr(start, name.size())) == name && EndsName(html, start + name.size());
}

// The position of `name`'s end tag at or after `pos`, or the end of `html`.
// A script's text may hold "<!--" and within it "<script>", where its end
// tag ends nothing: the tokenizer's escaped states, followed here.
std::size_t RawTextEnd(std::string_view html, std::size_t pos, std::string_view name) {
  if (name == "plaintext") return html.size();
  enum class State { kText, kEscaped, kDoubleEscaped } state = State::kText;
  const bool script = name == "script";
  for (; pos < html.size(); ++pos) {
    if (html[pos] == '-' && state != State::kText && html.substr(pos, 3) == "-->") {
      state = State::kText;
      pos += 2;
      continue;
    }
    if (html[pos] != '<') continue;
    if (state != State::kDoubleEscaped && TagAt(html, pos, name, true)) return pos;
    if (!script) continue;
    if (state == State::kText && html.substr(pos, 4) == "<!--") {
      state = State::kEscaped;
      pos += 1;  // "<!-->" ends it again at once
    } else if (state == State::kEscaped && TagAt(html, pos, "script", false)) {
      state = State::kDoubleEscaped;
    } else if (state == State::kDoubleEscaped && TagAt(html, pos, "script", true)) {
      state = State::kEscaped;
    }
  }
  return html.size();
}

constexpr std::size_t kSearch = 64;

class Splitter {
 public:
  Splitter(std::string_view html, std::size_t piece_size)
      : html_(html), piece_size_(std::max<std::size_t>(piece_size, 1)) {}

  HtmlSplit Run() {
    std::size_t pos = 0;
    while ((pos = html_.find('<', pos)) != std::string_view::npos) {
      if (pos - begin_ > 4 * piece_size_) Cut(pos);
      const std::size_t tag_begin = pos;
      const bool html_context = !InForeign();
      const TagToken tag = ReadTag(html_, pos, nullptr, !html_context);
      pos = tag.end;
      if (tag.kind == TagToken::Kind::kStart) {
        split_.most_attributes = std::max(split_.most_attributes, tag.attributes);
        Start(tag, html_.substr(tag_begin, tag.end - tag_begin));
        if (html_context && HoldsRawText(tag.name)) {
          // Its text and its end tag in one step: no piece ends inside.
          Pop(open_.size() - 1);
          pos = RawTextEnd(html_, pos, tag.name);
          if (pos < html_.size()) pos = ReadTag(html_, pos).end;
        }
      } else if (tag.kind == TagToken::Kind::kEnd) {
        End(tag.name);
        const std::size_t length = pos - begin_;
        if (EndsBlock(tag.name) && pos < html_.size() &&
            ((reopened_ == 0 && length > piece_size_) || length > 2 * piece_size_)) {
          Cut(pos);
        }
      }
    }
    Cut(html_.size());
    split_.deepest = deepest_;
    return std::move(split_);
  }

 private:
  struct Open {
    std::string name;
    bool foreign;          // its content is SVG or MathML
    bool foreign_element;  // it is itself an SVG or MathML element
    std::string key;       // a formatting element's start tag, attributes and all
  };

  bool InForeign() const { return !open_.empty() && open_.back().foreign; }

  // As the parser reads a start tag, from what its rules need: the self-
  // closing sign counts only in SVG and MathML; a <p>, <li>, <dt> or <dd>
  // is closed by what closes it.
  void Start(const TagToken& tag, std::string_view text) {
    if (InForeign() && BreaksOut(tag.name)) {
      std::size_t html = open_.size();
      while (html > 0 && open_[html - 1].foreign) --html;
      Pop(html);
    }
    const bool foreign = InForeign();
    if (!foreign) {
      if (NeverOpen(tag.name) || IsVoid(tag.name)) return;
      if (ClosesParagraph(tag.name)) CloseInButtonScope("p");
      if (tag.name == "li") CloseItem({"li"});
      if (tag.name == "dt" || tag.name == "dd") CloseItem({"dt", "dd"});
      if (tag.name == "option" || tag.name == "optgroup") {
        if (!open_.empty() && open_.back().name == "option") Pop(open_.size() - 1);
      }
    } else if (tag.self_closing) {
      return;
    }
    const bool holds_foreign =
        foreign ? !HoldsHtml(tag.name) : tag.name == "svg" || tag.name == "math";
    Open open{tag.name, holds_foreign, foreign || holds_foreign, {}};
    if (!foreign && IsFormatting(tag.name)) open.key = text;
    open_.push_back(std::move(open));
    if (!ClosesItself(tag.name)) ++reopened_;
    Measure();
  }

  // As the parser reads an end tag: it closes its element and every one
  // opened inside it, unless a boundary stands between; one that matches
  // nothing open is ignored.
  void End(const std::string& name) {
    if (InForeign() && (name == "p" || name == "br")) {
      std::size_t html = open_.size();
      while (html > 0 && open_[html - 1].foreign) --html;
      Pop(html);
    }
    const std::size_t stop = SearchStop();
    // Under an SVG or MathML element an end tag is read by the rules of
    // those (their names alone), until an HTML element stops it.
    const bool foreign = !open_.empty() && open_.back().foreign_element;
    const bool special = IsSpecial(name);
    for (std::size_t i = open_.size(); i > stop; --i) {
      const Open& open = open_[i - 1];
      if (open.foreign_element != foreign) break;
      if (open.name == name) {
        // The adoption agency: past a block the element goes, and a copy
        // of it takes its place below the block.
        if (IsFormatting(name) && PassesSpecial(i)) return;
        Pop(i - 1);
        return;
      }
      if (foreign ? false : special ? IsScopeBoundary(open.name) : IsSpecial(open.name)) break;
    }
    // A formatting element already closed by another's end tag is opened
    // again no more.
    if (!IsFormatting(name)) return;
    const std::size_t last = active_.size() > kSearch ? active_.size() - kSearch : 0;
    for (std::size_t i = active_.size(); i > last; --i) {
      if (active_[i - 1].name == name) {
        --alike_[active_[i - 1].key];
        active_.erase(active_.begin() + static_cast<std::ptrdiff_t>(i - 1));
        break;
      }
    }
  }

  bool PassesSpecial(std::size_t i) const {
    for (std::size_t j = i; j < open_.size(); ++j) {
      if (IsSpecial(open_[j].name)) return true;
    }
    return false;
  }

  // Where a search down the open elements stops: past any real page's
  // depth, so that absurd nesting stays linear (what is not found deeper is
  // left open, which only counts more).
  std::size_t SearchStop() const { return open_.size() > kSearch ? open_.size() - kSearch : 0; }

  void CloseInButtonScope(std::string_view name) {
    for (std::size_t i = open_.size(); i > SearchStop(); --i) {
      if (open_[i - 1].name == name) return Pop(i - 1);
      if (IsScopeBoundary(open_[i - 1].name) || open_[i - 1].name == "button") return;
    }
  }

  void CloseItem(std::initializer_list<std::string_view> names) {
    for (std::size_t i = open_.size(); i > SearchStop(); --i) {
      const std::string& open = open_[i - 1].name;
      if (IsOneOf(open, names)) return Pop(i - 1);
      if (IsSpecial(open) && open != "address" && open != "div" && open != "p") return;
    }
  }

  // Closes the elements from `from` up. The formatting elements above it
  // stay active: the parser opens them again at the next text or element,
  // each up to three times alike.
  void Pop(std::size_t from) {
    for (std::size_t i = from; i < open_.size(); ++i) {
      Open& open = open_[i];
      if (!ClosesItself(open.name)) --reopened_;
      if (i == from || open.key.empty()) continue;
      int& alike = alike_[open.key];
      if (alike == 3) continue;
      ++alike;
      active_.push_back(std::move(open));
    }
    open_.resize(from);
  }

  void Measure() { deepest_ = std::max(deepest_, static_cast<int>(open_.size() + active_.size())); }

  void Cut(std::size_t pos) {
    if (pos <= begin_ && !split_.pieces.empty()) return;
    HtmlPiece piece{begin_, pos, line_, reopen_};
    line_ += static_cast<int>(std::count(html_.begin() + static_cast<std::ptrdiff_t>(begin_),
                                         html_.begin() + static_cast<std::ptrdiff_t>(pos), '\n'));
    split_.pieces.push_back(std::move(piece));
    begin_ = pos;
    reopen_.clear();
    for (const Open& open : open_) {
      if (!ClosesItself(open.name)) reopen_ += "<" + open.name + ">";
    }
  }

  std::string_view html_;
  std::size_t piece_size_;
  std::size_t begin_ = 0;  // where the current piece starts
  int line_ = 1;
  std::string reopen_;
  std::vector<Open> open_;
  std::size_t reopened_ = 0;                    // the elements of open_ a cut opens again
  std::vector<Open> active_;                    // formatting elements closed by others' end tags
  std::unordered_map<std::string, int> alike_;  // how many of active_ each start tag is
  int deepest_ = 0;
  HtmlSplit split_;
};

}  // namespace

HtmlSplit SplitHtmlPage(std::string_view html, std::size_t piece_size) {
  return Splitter(html, piece_size).Run();
}

}  // namespace intake
