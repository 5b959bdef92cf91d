#include "intake/html/split.h"

#include <algorithm>

#include "intake/html/tags.h"

namespace intake {
namespace {

bool IsOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Elements that never hold others, or whose end the parser finds without an
// end tag (<p>, <li>, <td>): they never count as open.
bool NeedsNoEndTag(std::string_view name) {
  return IsOneOf(
      name, {"area",  "base",  "br",       "col",     "embed",    "hr",     "img",      "input",
             "link",  "meta",  "param",    "source",  "track",    "wbr",    "p",        "li",
             "dt",    "dd",    "tr",       "td",      "th",       "option", "optgroup", "thead",
             "tbody", "tfoot", "colgroup", "caption", "rb",       "rt",     "rp",       "html",
             "head",  "body",  "frame",    "keygen",  "basefont", "bgsound"});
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

// The position of `name`'s end tag at or after `pos`, in any case, or the
// end of `html`.
std::size_t RawTextEnd(std::string_view html, std::size_t pos, std::string_view name) {
  if (name == "plaintext") return html.size();
  while ((pos = html.find("</", pos)) != std::string_view::npos) {
    if (LowerAscii(html.substr(pos + 2, name.size())) == name) return pos;
    pos += 2;
  }
  return html.size();
}

class Splitter {
 public:
  Splitter(std::string_view html, std::size_t piece_size)
      : html_(html), piece_size_(std::max<std::size_t>(piece_size, 1)) {}

  HtmlSplit Run() {
    std::size_t pos = 0;
    while ((pos = html_.find('<', pos)) != std::string_view::npos) {
      if (pos - begin_ > 4 * piece_size_) Cut(pos);
      const TagToken tag = ReadTag(html_, pos);
      pos = tag.end;
      if (tag.kind == TagToken::Kind::kStart && HoldsRawText(tag.name)) {
        // Its text and its end tag in one step: no piece ends inside.
        pos = RawTextEnd(html_, pos, tag.name);
        if (pos < html_.size()) pos = ReadTag(html_, pos).end;
      } else if (tag.kind == TagToken::Kind::kStart) {
        Open(tag);
      } else if (tag.kind == TagToken::Kind::kEnd) {
        Close(tag.name);
        const std::size_t length = pos - begin_;
        if (EndsBlock(tag.name) && pos < html_.size() &&
            ((open_.empty() && length > piece_size_) || length > 2 * piece_size_)) {
          Cut(pos);
        }
      }
    }
    Cut(html_.size());
    split_.deepest = deepest_;
    return std::move(split_);
  }

 private:
  void Open(const TagToken& tag) {
    if (tag.self_closing || NeedsNoEndTag(tag.name)) return;
    open_.push_back(tag.name);
    deepest_ = std::max(deepest_, static_cast<int>(open_.size()));
  }

  // As the parser does: an end tag closes its element and every one opened
  // inside it; one that matches nothing open is ignored. Past any real
  // page's depth the search is cut short, so absurd nesting stays linear.
  void Close(const std::string& name) {
    constexpr std::size_t kSearch = 64;
    const std::size_t stop = open_.size() > kSearch ? open_.size() - kSearch : 0;
    for (std::size_t i = open_.size(); i > stop; --i) {
      if (open_[i - 1] == name) {
        open_.resize(i - 1);
        return;
      }
    }
  }

  void Cut(std::size_t pos) {
    if (pos <= begin_ && !split_.pieces.empty()) return;
    HtmlPiece piece{begin_, pos, line_, reopen_};
    line_ += static_cast<int>(std::count(html_.begin() + static_cast<std::ptrdiff_t>(begin_),
                                         html_.begin() + static_cast<std::ptrdiff_t>(pos), '\n'));
    split_.pieces.push_back(std::move(piece));
    begin_ = pos;
    reopen_.clear();
    for (const std::string& name : open_) reopen_ += "<" + name + ">";
  }

  std::string_view html_;
  std::size_t piece_size_;
  std::size_t begin_ = 0;  // where the current piece starts
  int line_ = 1;
  std::string reopen_;
  std::vector<std::string> open_;
  int deepest_ = 0;
  HtmlSplit split_;
};

}  // namespace

HtmlSplit SplitHtmlPage(std::string_view html, std::size_t piece_size) {
  return Splitter(html, piece_size).Run();
}

}  // namespace intake
