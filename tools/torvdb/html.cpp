#include "html.h"

#include <gumbo.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "base/text.h"

namespace torvdb {
namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The words of `text`, split at blanks and line breaks.
std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && IsSpace(text[pos])) ++pos;
    std::size_t end = pos;
    while (end < text.size() && !IsSpace(text[end])) ++end;
    if (end > pos) words.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  return words;
}

std::string Collapse(std::string_view text) {
  std::string out;
  for (std::string_view word : Words(text)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

bool IsElement(const GumboNode* node, GumboTag tag) {
  return node->type == GUMBO_NODE_ELEMENT && node->v.element.tag == tag;
}

const GumboVector& Children(const GumboNode* node) {
  return node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
}

template <typename Visit>
void ForEachChild(const GumboNode* node, Visit visit) {
  const GumboVector& children = Children(node);
  for (unsigned i = 0; i < children.length; ++i) {
    visit(static_cast<const GumboNode*>(children.data[i]));
  }
}

bool Dropped(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_HEAD:
    case GUMBO_TAG_TITLE:
    case GUMBO_TAG_SVG:
    case GUMBO_TAG_MATH:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_OBJECT:
      return true;
    default:
      return false;
  }
}

bool IsText(const GumboNode* node) {
  return node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE ||
         node->type == GUMBO_NODE_CDATA;
}

// All text below `node` in UTF-8, as it stands (a <br> as a line break).
void CollectText(const GumboNode* node, std::string& out) {
  if (IsText(node)) {
    out += node->v.text.text;
    return;
  }
  if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) return;
  if (Dropped(node->v.element.tag) && !IsElement(node, GUMBO_TAG_TITLE)) return;
  if (IsElement(node, GUMBO_TAG_BR)) {
    out += '\n';
    return;
  }
  ForEachChild(node, [&](const GumboNode* child) { CollectText(child, out); });
  // Cells and blocks end a word, even where the markup has no blank.
  if (node->v.element.tag != GUMBO_TAG_SPAN && node->v.element.tag != GUMBO_TAG_A &&
      node->v.element.tag != GUMBO_TAG_B && node->v.element.tag != GUMBO_TAG_I &&
      node->v.element.tag != GUMBO_TAG_EM && node->v.element.tag != GUMBO_TAG_STRONG &&
      node->v.element.tag != GUMBO_TAG_CODE) {
    out += ' ';
  }
}

int LineOf(const GumboNode* node) {
  unsigned line = 0;
  if (IsText(node)) line = node->v.text.start_pos.line;
  if (node->type == GUMBO_NODE_ELEMENT) line = node->v.element.start_pos.line;
  return line == 0 ? 1 : static_cast<int>(line);
}

const GumboNode* FindFirst(const GumboNode* node, GumboTag tag) {
  if (IsElement(node, tag)) return node;
  if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_DOCUMENT) return nullptr;
  const GumboNode* found = nullptr;
  ForEachChild(node, [&](const GumboNode* child) {
    if (found == nullptr) found = FindFirst(child, tag);
  });
  return found;
}

void FindAll(const GumboNode* node, GumboTag tag, std::vector<const GumboNode*>& found) {
  if (IsElement(node, tag)) found.push_back(node);
  if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_DOCUMENT) return;
  ForEachChild(node, [&](const GumboNode* child) { FindAll(child, tag, found); });
}

// Nested lists and quotes indent no further than this, so text still fits.
constexpr std::size_t kMaxIndent = 40;

// The page's body as plain text in code page 437 (see html.h).
class TextRenderer {
 public:
  explicit TextRenderer(std::vector<UnmappedCharacter>& unmapped) : unmapped_(unmapped) {}

  std::string Render(const GumboNode* body) {
    ForEachChild(body, [&](const GumboNode* child) { Walk(child); });
    FlushParagraph();
    return std::move(out_);
  }

 private:
  enum class Gap { kNone, kLine, kBlank };

  std::string Convert(std::string_view utf8, int line) {
    return ConvertUtf8ToCp437(utf8, line, unmapped_);
  }

  void RequestGap(Gap gap) { gap_ = std::max(gap_, gap); }

  // The first line after a list marker carries the marker in its indent.
  std::string Prefix() {
    if (marker_.empty()) return indent_;
    std::string prefix = indent_.substr(0, indent_.size() - marker_.size()) + marker_;
    marker_.clear();
    return prefix;
  }

  void EmitLine(std::string_view line) {
    if (!out_.empty() && gap_ == Gap::kBlank) out_ += '\n';
    gap_ = Gap::kNone;
    std::string text(line);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out_ += text;
    out_ += '\n';
  }

  // `text` wrapped at kTextColumns; lines after the first start with
  // `hanging` (default: the indent).
  void EmitWrapped(std::string_view text, const std::string* hanging = nullptr) {
    const std::vector<std::string_view> words = Words(text);
    if (words.empty()) return;
    std::string line = Prefix();
    std::size_t line_start = line.size();
    for (std::string_view word : words) {
      if (line.size() > line_start && line.size() + 1 + word.size() > kTextColumns) {
        EmitLine(line);
        line = hanging != nullptr ? *hanging : indent_;
        line_start = line.size();
      }
      if (line.size() > line_start) line += ' ';
      line += word;
    }
    EmitLine(line);
  }

  void FlushParagraph() {
    segments_.push_back(std::move(inline_));
    inline_.clear();
    const bool broken = segments_.size() > 1;
    for (const std::string& segment : segments_) {
      if (Words(segment).empty()) {
        if (broken) EmitLine("");  // a <br> on a line of its own
        continue;
      }
      EmitWrapped(segment);
    }
    segments_.clear();
  }

  void Block(const GumboNode* node, Gap gap) {
    FlushParagraph();
    RequestGap(gap);
    ForEachChild(node, [&](const GumboNode* child) { Walk(child); });
    FlushParagraph();
    RequestGap(gap);
  }

  void Heading(const GumboNode* node, char underline) {
    FlushParagraph();
    RequestGap(Gap::kBlank);
    std::string utf8;
    CollectText(node, utf8);
    const std::string text = Convert(Collapse(utf8), LineOf(node));
    EmitWrapped(text);
    if (underline != 0 && !text.empty()) {
      const std::size_t width =
          std::min(text.size(), kTextColumns - std::min(kTextColumns, indent_.size()));
      EmitLine(indent_ + std::string(width, underline));
    }
    RequestGap(Gap::kBlank);
  }

  void List(const GumboNode* node, bool ordered) {
    FlushParagraph();
    RequestGap(list_depth_ == 0 ? Gap::kBlank : Gap::kLine);
    ++list_depth_;
    int number = 1;
    if (ordered) {
      if (const GumboAttribute* start = gumbo_get_attribute(&node->v.element.attributes, "start")) {
        number = std::atoi(start->value);
      }
    }
    ForEachChild(node, [&](const GumboNode* child) {
      if (IsElement(child, GUMBO_TAG_LI)) {
        Item(child, ordered ? std::to_string(number++) + ". " : "* ");
      } else if (!IsText(child)) {
        Walk(child);
      }
    });
    --list_depth_;
    RequestGap(list_depth_ == 0 ? Gap::kBlank : Gap::kLine);
  }

  void Item(const GumboNode* node, const std::string& marker) {
    FlushParagraph();
    RequestGap(Gap::kLine);
    const std::string saved = indent_;
    indent_ += std::string(marker.size(), ' ');
    indent_.resize(std::min(indent_.size(), kMaxIndent));
    marker_ = marker;
    ForEachChild(node, [&](const GumboNode* child) { Walk(child); });
    FlushParagraph();
    if (!marker_.empty()) EmitLine(Prefix());  // an empty item still shows
    indent_ = saved;
    RequestGap(Gap::kLine);
  }

  void Pre(const GumboNode* node) {
    FlushParagraph();
    RequestGap(Gap::kBlank);
    std::string utf8;
    CollectPreText(node, utf8);
    std::string text = Convert(utf8, LineOf(node));
    while (!text.empty() && text.back() == '\n') text.pop_back();
    std::size_t pos = 0;
    while (pos <= text.size()) {
      const std::size_t end = std::min(text.find('\n', pos), text.size());
      const std::string line = text.substr(pos, end - pos);
      // Not EmitLine: the blanks at the end of a preformatted line stay.
      if (!out_.empty() && gap_ == Gap::kBlank) out_ += '\n';
      gap_ = Gap::kNone;
      out_ += (line.empty() ? std::string() : Prefix() + line) + '\n';
      pos = end + 1;
    }
    RequestGap(Gap::kBlank);
  }

  // Text below a <pre> exactly as written, tags dropped.
  static void CollectPreText(const GumboNode* node, std::string& out) {
    if (IsText(node)) {
      out += node->v.text.text;
    } else if (IsElement(node, GUMBO_TAG_BR)) {
      out += '\n';
    } else if (node->type == GUMBO_NODE_ELEMENT && !Dropped(node->v.element.tag)) {
      ForEachChild(node, [&](const GumboNode* child) { CollectPreText(child, out); });
    }
  }

  struct Row {
    std::vector<std::string> cells;
    bool header = false;
  };

  void CollectRows(const GumboNode* node, bool in_head, std::vector<Row>& rows) {
    ForEachChild(node, [&](const GumboNode* child) {
      if (IsElement(child, GUMBO_TAG_TR)) {
        Row row;
        bool all_th = true;
        ForEachChild(child, [&](const GumboNode* cell) {
          if (!IsElement(cell, GUMBO_TAG_TD) && !IsElement(cell, GUMBO_TAG_TH)) return;
          all_th = all_th && IsElement(cell, GUMBO_TAG_TH);
          std::string utf8;
          CollectText(cell, utf8);
          row.cells.push_back(Convert(Collapse(utf8), LineOf(cell)));
        });
        row.header = in_head || (all_th && !row.cells.empty());
        if (!row.cells.empty()) rows.push_back(std::move(row));
      } else if (IsElement(child, GUMBO_TAG_THEAD)) {
        CollectRows(child, true, rows);
      } else if (IsElement(child, GUMBO_TAG_TBODY) || IsElement(child, GUMBO_TAG_TFOOT)) {
        CollectRows(child, false, rows);
      }
    });
  }

  void Table(const GumboNode* node) {
    FlushParagraph();
    RequestGap(Gap::kBlank);
    if (const GumboNode* caption = FindFirst(node, GUMBO_TAG_CAPTION)) {
      std::string utf8;
      CollectText(caption, utf8);
      EmitWrapped(Convert(Collapse(utf8), LineOf(caption)));
    }
    std::vector<Row> rows;
    CollectRows(node, false, rows);
    std::vector<std::size_t> widths;
    for (const Row& row : rows) {
      if (widths.size() < row.cells.size()) widths.resize(row.cells.size(), 0);
      for (std::size_t i = 0; i < row.cells.size(); ++i) {
        widths[i] = std::max(widths[i], row.cells[i].size());
      }
    }
    std::size_t total = indent_.size();
    for (std::size_t width : widths) total += width + 2;
    const bool aligned = total <= kTextColumns + 2;
    const std::string hanging = indent_ + "  ";
    for (const Row& row : rows) {
      if (!aligned) {
        // Too wide to align: a row is its cells in a line, wrapped with the
        // continuation indented so the next row still stands out.
        std::string line;
        for (std::size_t i = 0; i < row.cells.size(); ++i) {
          line += (i == 0 ? "" : " | ") + row.cells[i];
        }
        EmitWrapped(line, &hanging);
        continue;
      }
      std::string line = indent_;
      for (std::size_t i = 0; i < row.cells.size(); ++i) {
        std::string cell = row.cells[i];
        cell.resize(widths[i], ' ');
        line += (i == 0 ? "" : "  ") + cell;
      }
      EmitLine(line);
      if (row.header && aligned) {
        std::string rule = indent_;
        for (std::size_t i = 0; i < row.cells.size(); ++i) {
          rule += (i == 0 ? "" : "  ") + std::string(std::max<std::size_t>(widths[i], 1), '-');
        }
        EmitLine(rule);
      }
    }
    RequestGap(Gap::kBlank);
  }

  void Walk(const GumboNode* node) {
    if (IsText(node)) {
      inline_ += Convert(node->v.text.text, LineOf(node));
      return;
    }
    if (node->type != GUMBO_NODE_ELEMENT) return;  // comments
    const GumboTag tag = node->v.element.tag;
    if (Dropped(tag)) return;
    switch (tag) {
      case GUMBO_TAG_H1:
        return Heading(node, '=');
      case GUMBO_TAG_H2:
        return Heading(node, '-');
      case GUMBO_TAG_H3:
      case GUMBO_TAG_H4:
      case GUMBO_TAG_H5:
      case GUMBO_TAG_H6:
        return Heading(node, 0);
      case GUMBO_TAG_P:
        return Block(node, Gap::kBlank);
      case GUMBO_TAG_UL:
      case GUMBO_TAG_MENU:
        return List(node, false);
      case GUMBO_TAG_OL:
        return List(node, true);
      case GUMBO_TAG_LI:
        return Item(node, "* ");
      case GUMBO_TAG_PRE:
        return Pre(node);
      case GUMBO_TAG_TABLE:
        return Table(node);
      case GUMBO_TAG_BR:
        segments_.push_back(std::move(inline_));
        inline_.clear();
        return;
      case GUMBO_TAG_HR:
        FlushParagraph();
        RequestGap(Gap::kLine);
        EmitLine(indent_ + std::string(kTextColumns - std::min(kTextColumns, indent_.size()), '-'));
        RequestGap(Gap::kLine);
        return;
      case GUMBO_TAG_IMG: {
        const GumboAttribute* alt = gumbo_get_attribute(&node->v.element.attributes, "alt");
        if (alt != nullptr && *alt->value != '\0') {
          inline_ += " [" + Convert(alt->value, LineOf(node)) + "] ";
        }
        return;
      }
      case GUMBO_TAG_BLOCKQUOTE:
      case GUMBO_TAG_DD: {
        const std::string saved = indent_;
        indent_ += tag == GUMBO_TAG_DD ? "    " : "  ";
        indent_.resize(std::min(indent_.size(), kMaxIndent));
        Block(node, tag == GUMBO_TAG_DD ? Gap::kLine : Gap::kBlank);
        indent_ = saved;
        return;
      }
      case GUMBO_TAG_DIV:
      case GUMBO_TAG_SECTION:
      case GUMBO_TAG_ARTICLE:
      case GUMBO_TAG_MAIN:
      case GUMBO_TAG_HEADER:
      case GUMBO_TAG_FOOTER:
      case GUMBO_TAG_NAV:
      case GUMBO_TAG_ASIDE:
      case GUMBO_TAG_ADDRESS:
      case GUMBO_TAG_FIGURE:
      case GUMBO_TAG_FIGCAPTION:
      case GUMBO_TAG_FORM:
      case GUMBO_TAG_FIELDSET:
      case GUMBO_TAG_DETAILS:
      case GUMBO_TAG_SUMMARY:
      case GUMBO_TAG_DL:
      case GUMBO_TAG_DT:
      case GUMBO_TAG_CENTER:
        return Block(node, Gap::kLine);
      default:
        ForEachChild(node, [&](const GumboNode* child) { Walk(child); });
        return;
    }
  }

  std::vector<UnmappedCharacter>& unmapped_;
  std::string out_;
  Gap gap_ = Gap::kNone;
  std::string indent_;
  std::string marker_;
  std::vector<std::string> segments_;  // the paragraph so far, split at <br>
  std::string inline_;                 // its current segment
  int list_depth_ = 0;
};

// gumbo's tree building takes time in the square of the nesting depth
// (30,000 nested elements take it seconds, 100,000 minutes), so a page is
// measured before it is parsed. The estimate counts open elements, leaving
// out those that never nest or close themselves (<br>, <p>, <li>, <td>) and
// skipping comments, scripts and styles.
constexpr int kMaxNesting = 2000;

bool SelfClosing(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "area",    "base",  "br",     "col",    "embed",    "hr",    "img",   "input",   "link",
      "meta",    "param", "source", "track",  "wbr",      "p",     "li",    "dt",      "dd",
      "tr",      "td",    "th",     "option", "optgroup", "thead", "tbody", "tfoot",   "colgroup",
      "caption", "rb",    "rt",     "rp",     "html",     "head",  "body",  "!doctype"};
  for (std::string_view candidate : kNames) {
    if (candidate == name) return true;
  }
  return false;
}

int EstimatedNesting(std::string_view html) {
  int depth = 0;
  int deepest = 0;
  std::size_t pos = 0;
  while ((pos = html.find('<', pos)) != std::string_view::npos) {
    if (html.substr(pos, 4) == "<!--") {
      const std::size_t end = html.find("-->", pos + 4);
      if (end == std::string_view::npos) break;
      pos = end + 3;
      continue;
    }
    ++pos;
    const bool closing = pos < html.size() && html[pos] == '/';
    if (closing) ++pos;
    std::size_t end = pos;
    while (end < html.size() &&
           (std::isalnum(static_cast<unsigned char>(html[end])) || html[end] == '!')) {
      ++end;
    }
    std::string name(html.substr(pos, end - pos));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name.empty() || SelfClosing(name)) continue;
    const std::size_t tag_end = html.find('>', end);
    if (tag_end == std::string_view::npos) break;
    if (!closing && html[tag_end - 1] == '/') continue;  // <x/>
    if (closing) {
      depth = std::max(0, depth - 1);
    } else if (name == "script" || name == "style") {
      const std::size_t close = html.find("</", tag_end);
      pos = close == std::string_view::npos ? html.size() : close;
    } else {
      deepest = std::max(deepest, ++depth);
    }
  }
  return deepest;
}

struct OutputDeleter {
  void operator()(GumboOutput* output) const {
    // The default options fit every tree here, since ParsePiece changes only error and fragment
    // settings and leaves the allocator alone.
    gumbo_destroy_output(&kGumboDefaultOptions, output);
  }
};

}  // namespace

bool ParseHtml(std::string_view path, std::string_view utf8, SourceFields& fields,
               std::string& body, std::vector<UnmappedCharacter>& unmapped, int& missing_line,
               std::vector<SourceProblem>& errors) {
  if (const int nesting = EstimatedNesting(utf8); nesting > kMaxNesting) {
    errors.push_back({std::string(path), 0,
                      "elements nested about " + std::to_string(nesting) + " deep, past the " +
                          std::to_string(kMaxNesting) + " a page is read with"});
    return false;
  }
  const std::unique_ptr<GumboOutput, OutputDeleter> output(
      gumbo_parse_with_options(&kGumboDefaultOptions, utf8.data(), utf8.size()));
  if (output == nullptr || output->root == nullptr) {
    errors.push_back({std::string(path), 0, "the page could not be parsed as HTML"});
    return false;
  }
  const GumboNode* root = output->root;
  const GumboNode* head = FindFirst(root, GUMBO_TAG_HEAD);
  missing_line = head != nullptr ? LineOf(head) : 1;

  for (GumboTag tag : {GUMBO_TAG_TITLE, GUMBO_TAG_H1}) {
    const GumboNode* node = FindFirst(root, tag);
    if (node == nullptr) continue;
    std::string text;
    CollectText(node, text);
    text = Collapse(text);
    if (text.empty()) continue;
    fields.title = {true, std::move(text), LineOf(node)};
    break;
  }
  std::vector<const GumboNode*> metas;
  FindAll(root, GUMBO_TAG_META, metas);
  for (const GumboNode* meta : metas) {
    const GumboAttribute* name = gumbo_get_attribute(&meta->v.element.attributes, "name");
    const GumboAttribute* content = gumbo_get_attribute(&meta->v.element.attributes, "content");
    if (name == nullptr || content == nullptr) continue;
    std::string key = base::Trim(name->value);
    for (char& c : key) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    SourceField* field = nullptr;
    if (key == "number") field = &fields.number;
    if (key == "product") field = &fields.product;
    if (key == "version") field = &fields.version;
    if (key == "os") field = &fields.os;
    // The first of repeated tags counts, as in a browser's view of the page.
    if (field == nullptr || field->given) continue;
    *field = {true, base::Trim(content->value), LineOf(meta)};
  }

  const GumboNode* page_body = FindFirst(root, GUMBO_TAG_BODY);
  TextRenderer renderer(unmapped);
  body = page_body != nullptr ? renderer.Render(page_body) : std::string();
  return true;
}

}  // namespace torvdb
