#include "intake/html/text.h"

#include <algorithm>
#include <cstdlib>

#include "intake/html/tags.h"
#include "intake/html/url.h"

namespace intake {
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

bool IsElement(const GumboNode* node, GumboTag tag) {
  return node != nullptr && node->type == GUMBO_NODE_ELEMENT && node->v.element.tag == tag;
}

bool IsText(const GumboNode* node) {
  return node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE ||
         node->type == GUMBO_NODE_CDATA;
}

template <typename Visit>
void ForEachChild(const GumboNode* node, Visit visit) {
  const GumboVector& children =
      node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
  for (unsigned i = 0; i < children.length; ++i) {
    visit(static_cast<const GumboNode*>(children.data[i]));
  }
}

const char* AttributeOf(const GumboNode* node, const char* name) {
  const GumboAttribute* attribute = gumbo_get_attribute(&node->v.element.attributes, name);
  return attribute != nullptr ? attribute->value : nullptr;
}

// True when the blank-separated list in `node`'s attribute `name` holds `word`.
bool ListHas(const GumboNode* node, const char* name, std::string_view word) {
  const char* value = AttributeOf(node, name);
  if (value == nullptr) return false;
  for (std::string_view item : Words(value)) {
    if (LowerAscii(item) == word) return true;
  }
  return false;
}

// What a reader of the page never sees as text, and navigation, which every
// page of a manual repeats.
bool Dropped(const GumboNode* node) {
  switch (node->v.element.tag) {
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_HEAD:
    case GUMBO_TAG_TITLE:
    case GUMBO_TAG_SVG:
    case GUMBO_TAG_MATH:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_OBJECT:
    case GUMBO_TAG_NAV:
      return true;
    default:
      return ListHas(node, "role", "navigation");
  }
}

bool IsHeading(const GumboNode* node) {
  if (node == nullptr || node->type != GUMBO_NODE_ELEMENT) return false;
  const GumboTag tag = node->v.element.tag;
  return tag >= GUMBO_TAG_H1 && tag <= GUMBO_TAG_H6;
}

// All text below `node` as it stands.
void CollectText(const GumboNode* node, std::string& out) {
  if (IsText(node)) {
    out += node->v.text.text;
  } else if (node->type == GUMBO_NODE_ELEMENT) {
    ForEachChild(node, [&](const GumboNode* child) { CollectText(child, out); });
  }
}

const GumboNode* PreviousElement(const GumboNode* node) {
  const GumboNode* parent = node->parent;
  if (parent == nullptr) return nullptr;
  const GumboVector& siblings = parent->type == GUMBO_NODE_DOCUMENT ? parent->v.document.children
                                                                    : parent->v.element.children;
  for (std::size_t i = node->index_within_parent; i > 0; --i) {
    const auto* sibling = static_cast<const GumboNode*>(siblings.data[i - 1]);
    if (sibling->type == GUMBO_NODE_ELEMENT) return sibling;
    if (sibling->type != GUMBO_NODE_WHITESPACE) return nullptr;
  }
  return nullptr;
}

bool HasId(const GumboNode* node, std::string_view id) {
  if (node == nullptr || node->type != GUMBO_NODE_ELEMENT) return false;
  const char* value = AttributeOf(node, "id");
  return value != nullptr && id == value;
}

// A heading's permalink: the sign a page puts in or after a heading to link
// to it (class "headerlink", or only a pilcrow, "#" or section sign linking
// to the heading's id or its section's). A reader of the text has no use
// for it.
bool IsPermalink(const GumboNode* a, const char* href) {
  if (ListHas(a, "class", "headerlink")) return true;
  if (href == nullptr || href[0] != '#') return false;
  std::string text;
  CollectText(a, text);
  const std::string sign = CollapseBlanks(text);
  if (sign != "\xC2\xB6" && sign != "#" && sign != "\xC2\xA7") return false;
  const GumboNode* heading = a->parent;
  while (heading != nullptr && !IsHeading(heading)) heading = heading->parent;
  if (heading == nullptr && IsHeading(PreviousElement(a))) heading = PreviousElement(a);
  if (heading == nullptr) return false;
  const std::string_view id = href + 1;
  return HasId(heading, id) || HasId(heading->parent, id);
}

// A link worth a reference: one that leaves the spot it is on.
bool IsReference(std::string_view href) {
  if (href.empty() || href.front() == '#') return false;
  return !LowerAscii(href.substr(0, 11)).starts_with("javascript:");
}

std::string Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\n\f\r");
  if (first == std::string_view::npos) return "";
  return std::string(text.substr(first, text.find_last_not_of(" \t\n\f\r") - first + 1));
}

// Nested lists and quotes indent no further than this, so text still fits;
// nested tables narrow no further than kMinWidth.
constexpr std::size_t kMaxIndent = 40;
constexpr std::size_t kMinWidth = 20;
// Wide enough that nothing wraps: a cell is measured at this width first.
constexpr std::size_t kUnwrapped = std::size_t{1} << 30;

}  // namespace

// What the renderer of the page and those of its cells share.
struct HtmlText::Context {
  HtmlTextOptions options;
  std::vector<UnmappedCharacter>* unmapped = nullptr;
  int line_offset = 0;                         // the current piece's first line, less one
  std::map<std::string, std::size_t> numbers;  // a target and its reference number
  std::vector<std::string> references;         // the targets in code page 437, in order
  bool marks = true;  // off while a heading is read for the title: no marks, no brackets
  std::string first_heading;
  int first_heading_line = 0;
};

class HtmlText::Renderer {
 public:
  Renderer(Context& context, std::size_t width) : context_(context), width_(width) {}

  void Add(const GumboNode* parent) {
    ForEachChild(parent, [&](const GumboNode* child) { Walk(child); });
  }

  std::string Finish() {
    FlushParagraph();
    return std::move(out_);
  }

  // The inline text of `node`'s children on one line, collapsed.
  std::string InlineText(const GumboNode* node) {
    Add(node);
    return TakeInline();
  }

 private:
  enum class Gap { kNone, kLine, kBlank };

  int LineOf(const GumboNode* node) const {
    unsigned line = 0;
    if (IsText(node)) line = node->v.text.start_pos.line;
    if (node->type == GUMBO_NODE_ELEMENT) line = node->v.element.start_pos.line;
    return static_cast<int>(line == 0 ? 1 : line) + context_.line_offset;
  }

  std::string Convert(std::string_view utf8, const GumboNode* node) {
    return ConvertUtf8ToCp437(utf8, LineOf(node), *context_.unmapped);
  }

  void RequestGap(Gap gap) { gap_ = std::max(gap_, gap); }

  // The first line after a list marker carries the marker in its indent.
  std::string Prefix() {
    if (marker_.empty()) return indent_;
    std::string prefix = indent_.substr(0, indent_.size() - marker_.size()) + marker_;
    marker_.clear();
    return prefix;
  }

  std::size_t Width() const { return std::max(width_, indent_.size() + kMinWidth); }

  void EmitLine(std::string_view line) {
    if (!out_.empty() && gap_ == Gap::kBlank) out_ += '\n';
    gap_ = Gap::kNone;
    std::string text(line);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out_ += text;
    out_ += '\n';
  }

  // `text` wrapped at the width; lines after the first start with
  // `hanging` (default: the indent).
  void EmitWrapped(std::string_view text, const std::string* hanging = nullptr) {
    const std::vector<std::string_view> words = Words(text);
    if (words.empty()) return;
    std::string line = Prefix();
    std::size_t line_start = line.size();
    for (std::string_view word : words) {
      if (line.size() > line_start && line.size() + 1 + word.size() > Width()) {
        EmitLine(line);
        line = hanging != nullptr ? *hanging : indent_;
        line_start = line.size();
      }
      if (line.size() > line_start) line += ' ';
      line += word;
    }
    EmitLine(line);
  }

  static bool IsWordByte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x80 || (byte >= '0' && byte <= '9') ||
           ((byte | 0x20) >= 'a' && (byte | 0x20) <= 'z');
  }

  // Text into the paragraph. A link's mark waits for the end of the word
  // its text ends in, so the word stays whole: <a>descriptor</a>s reads
  // "descriptors[1]".
  void Append(std::string_view text) {
    if (!pending_mark_.empty()) {
      std::size_t end = 0;
      while (end < text.size() && IsWordByte(text[end])) ++end;
      inline_.append(text.substr(0, end));
      if (end == text.size()) return;
      EndWord();
      text.remove_prefix(end);
    }
    inline_ += text;
  }

  void EndWord() {
    inline_ += pending_mark_;
    pending_mark_.clear();
  }

  // The paragraph so far, its <br> segments joined: for a heading.
  std::string TakeInline() {
    EndWord();
    std::string text;
    segments_.push_back(std::move(inline_));
    for (const std::string& segment : segments_) text += segment + ' ';
    segments_.clear();
    inline_.clear();
    return CollapseBlanks(text);
  }

  void FlushParagraph() {
    EndWord();
    ++flushes_;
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
    Add(node);
    FlushParagraph();
    RequestGap(gap);
  }

  void Indented(const GumboNode* node, std::size_t more, Gap gap) {
    const std::string saved = indent_;
    indent_ += std::string(more, ' ');
    indent_.resize(std::min(indent_.size(), kMaxIndent));
    Block(node, gap);
    indent_ = saved;
  }

  // The first <h1>'s words, read once more without link marks and without
  // reporting its characters twice, for a page whose <title> says nothing.
  void KeepHeading(const GumboNode* node) {
    std::vector<UnmappedCharacter> ignored;
    std::vector<UnmappedCharacter>* unmapped = context_.unmapped;
    context_.unmapped = &ignored;
    context_.marks = false;
    Renderer reader(context_, kUnwrapped);
    context_.first_heading = reader.InlineText(node);
    context_.first_heading_line = LineOf(node);
    context_.marks = true;
    context_.unmapped = unmapped;
  }

  void Heading(const GumboNode* node, char underline) {
    FlushParagraph();
    RequestGap(Gap::kBlank);
    if (IsElement(node, GUMBO_TAG_H1) && context_.options.want_heading &&
        context_.first_heading_line == 0) {
      KeepHeading(node);
    }
    Add(node);
    const std::string text = TakeInline();
    EmitWrapped(text);
    if (underline != 0 && !text.empty()) {
      const std::size_t width = std::min(text.size(), Width() - std::min(Width(), indent_.size()));
      EmitLine(indent_ + std::string(width, underline));
    }
    RequestGap(Gap::kBlank);
  }

  void List(const GumboNode* node, bool ordered) {
    FlushParagraph();
    RequestGap(list_depth_ == 0 ? Gap::kBlank : Gap::kLine);
    ++list_depth_;
    int number = 1;
    if (const char* start = ordered ? AttributeOf(node, "start") : nullptr) {
      number = std::atoi(start);
    }
    ForEachChild(node, [&](const GumboNode* child) {
      if (IsElement(child, GUMBO_TAG_LI)) {
        Item(child, ordered ? std::to_string(number++) + ". " : "* ");
      } else {
        Walk(child);  // text straight inside the list shows as its own line
      }
    });
    FlushParagraph();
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
    Add(node);
    FlushParagraph();
    if (!marker_.empty()) EmitLine(Prefix());  // an empty item still shows
    indent_ = saved;
    RequestGap(Gap::kLine);
  }

  // Text below a <pre> exactly as written, tags dropped.
  static void CollectPreText(const GumboNode* node, std::string& out) {
    if (IsText(node)) {
      out += node->v.text.text;
    } else if (IsElement(node, GUMBO_TAG_BR)) {
      out += '\n';
    } else if (node->type == GUMBO_NODE_ELEMENT && !Dropped(node)) {
      ForEachChild(node, [&](const GumboNode* child) { CollectPreText(child, out); });
    }
  }

  void Pre(const GumboNode* node) {
    FlushParagraph();
    RequestGap(Gap::kBlank);
    std::string utf8;
    CollectPreText(node, utf8);
    std::string text = Convert(utf8, node);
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

  // A cell's content as lines: one line when it reads as one at any width,
  // else laid out as blocks (its <pre>, lists, paragraphs) within `width`.
  std::vector<std::string> CellLines(const GumboNode* cell, std::size_t width) {
    // Inside a cell being measured, nothing is laid out again: tables within
    // tables cost once per level, not twice.
    if (width_ >= kUnwrapped) return Lines(Renderer(context_, kUnwrapped).Render(cell));
    std::vector<UnmappedCharacter> measured;
    std::vector<UnmappedCharacter>* unmapped = context_.unmapped;
    context_.unmapped = &measured;
    std::string text = Renderer(context_, kUnwrapped).Render(cell);
    context_.unmapped = unmapped;
    if (std::count(text.begin(), text.end(), '\n') > 1) {
      text = Renderer(context_, width).Render(cell);
    } else {
      unmapped->insert(unmapped->end(), measured.begin(), measured.end());
    }
    return Lines(text);
  }

  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
      const std::size_t end = std::min(text.find('\n', pos), text.size());
      lines.push_back(text.substr(pos, end - pos));
      pos = end + 1;
    }
    return lines;
  }

  std::string Render(const GumboNode* node) {
    Add(node);
    return Finish();
  }

  struct Row {
    std::vector<std::vector<std::string>> cells;  // each cell's lines
    bool header = false;
  };

  void CollectRows(const GumboNode* node, bool in_head, std::vector<Row>& rows) {
    const std::size_t cell_width = Width() - std::min(Width(), indent_.size() + 2);
    ForEachChild(node, [&](const GumboNode* child) {
      if (IsElement(child, GUMBO_TAG_TR)) {
        Row row;
        bool all_th = true;
        ForEachChild(child, [&](const GumboNode* cell) {
          if (!IsElement(cell, GUMBO_TAG_TD) && !IsElement(cell, GUMBO_TAG_TH)) return;
          all_th = all_th && IsElement(cell, GUMBO_TAG_TH);
          row.cells.push_back(CellLines(cell, std::max(cell_width, kMinWidth)));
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

  static bool OneLine(const std::vector<std::string>& cell) { return cell.size() <= 1; }
  static std::string LineOfCell(const std::vector<std::string>& cell) {
    return cell.empty() ? std::string() : cell.front();
  }

  // Every cell on one line and the columns within the width: aligned, a
  // header row ruled off. Returns false, emitting nothing, otherwise.
  bool EmitAligned(const std::vector<Row>& rows) {
    std::vector<std::size_t> widths;
    for (const Row& row : rows) {
      if (!std::all_of(row.cells.begin(), row.cells.end(), OneLine)) return false;
      if (widths.size() < row.cells.size()) widths.resize(row.cells.size(), 0);
      for (std::size_t i = 0; i < row.cells.size(); ++i) {
        widths[i] = std::max(widths[i], LineOfCell(row.cells[i]).size());
      }
    }
    std::size_t total = indent_.size();
    for (std::size_t width : widths) total += width + 2;
    if (total > Width() + 2) return false;
    for (const Row& row : rows) {
      std::string line = indent_;
      std::string rule = indent_;
      for (std::size_t i = 0; i < row.cells.size(); ++i) {
        std::string cell = LineOfCell(row.cells[i]);
        cell.resize(widths[i], ' ');
        line += (i == 0 ? "" : "  ") + cell;
        rule += (i == 0 ? "" : "  ") + std::string(std::max<std::size_t>(widths[i], 1), '-');
      }
      EmitLine(line);
      if (row.header) EmitLine(rule);
    }
    return true;
  }

  // Too wide to align, or a cell holds blocks: a row of one-line cells is
  // its cells joined by " | " and wrapped with the continuation indented, so
  // the next row still stands out; a row with blocks gives each cell's lines
  // in turn, the cells after the first indented, rows a blank line apart.
  void EmitUnaligned(const std::vector<Row>& rows) {
    const bool blocks = std::any_of(rows.begin(), rows.end(), [](const Row& row) {
      return !std::all_of(row.cells.begin(), row.cells.end(), OneLine);
    });
    const std::string hanging = indent_ + "  ";
    for (const Row& row : rows) {
      if (blocks) RequestGap(Gap::kBlank);
      if (std::all_of(row.cells.begin(), row.cells.end(), OneLine)) {
        std::string line;
        for (std::size_t i = 0; i < row.cells.size(); ++i) {
          line += (i == 0 ? "" : " | ") + LineOfCell(row.cells[i]);
        }
        EmitWrapped(line, &hanging);
        continue;
      }
      for (std::size_t i = 0; i < row.cells.size(); ++i) {
        for (const std::string& line : row.cells[i]) {
          // Blank lines inside a cell keep its blocks apart.
          if (!out_.empty() && gap_ == Gap::kBlank) out_ += '\n';
          gap_ = Gap::kNone;
          out_ += line.empty() ? std::string() : (i == 0 ? indent_ : hanging) + line;
          out_ += '\n';
        }
      }
    }
  }

  void Table(const GumboNode* node) {
    FlushParagraph();
    RequestGap(Gap::kBlank);
    ForEachChild(node, [&](const GumboNode* child) {
      if (IsElement(child, GUMBO_TAG_CAPTION)) Block(child, Gap::kNone);
    });
    std::vector<Row> rows;
    CollectRows(node, false, rows);
    if (!EmitAligned(rows)) EmitUnaligned(rows);
    RequestGap(Gap::kBlank);
  }

  // <sup>2</sup> as "^2", <sub>n+1</sub> as "_n+1"; words in parentheses.
  void Script(const GumboNode* node, char sign) {
    EndWord();
    const std::size_t mark = inline_.size();
    const int flushes = flushes_;
    Add(node);
    if (flushes != flushes_ || inline_.size() < mark) return;  // it held a block
    const std::string inner = CollapseBlanks(inline_.substr(mark));
    inline_.resize(mark);
    if (inner.empty()) return;
    inline_ += sign;
    inline_ += inner.find(' ') == std::string::npos ? inner : "(" + inner + ")";
  }

  // An image is its alt text in brackets, as text browsers show it, so
  // images side by side stay apart: "[Warning]". Alt text in brackets of its
  // own ("[Note]") is taken as it stands; an image without any shows nothing.
  void Image(const GumboNode* node) {
    const char* alt = AttributeOf(node, "alt");
    const std::string text = CollapseBlanks(alt != nullptr ? alt : "");
    if (text.empty()) return;
    EndWord();
    // A title read from a heading takes the words alone.
    const bool bracketed = !context_.marks || (text.front() == '[' && text.back() == ']');
    Append(Convert(bracketed ? text : "[" + text + "]", node));
  }

  void Link(const GumboNode* node) {
    const char* href = AttributeOf(node, "href");
    if (IsPermalink(node, href)) return;
    Add(node);
    if (href == nullptr || !context_.options.links || !context_.marks) return;
    const std::string target = Trimmed(href);
    if (!IsReference(target)) return;
    const std::string resolved = ResolveUrl(context_.options.base_url, target);
    auto [it, added] = context_.numbers.try_emplace(resolved, context_.references.size() + 1);
    if (added) context_.references.push_back(Convert(resolved, node));
    pending_mark_ += "[" + std::to_string(it->second) + "]";
  }

  // The elements that shape the text; every other one is read for its text
  // alone, adding no blank (as inline elements show: <kbd>Ctrl</kbd>+C).
  bool WalkBlock(const GumboNode* node) {
    switch (node->v.element.tag) {
      case GUMBO_TAG_P:
        Block(node, Gap::kBlank);
        return true;
      case GUMBO_TAG_UL:
      case GUMBO_TAG_MENU:
      case GUMBO_TAG_DIR:
        List(node, false);
        return true;
      case GUMBO_TAG_OL:
        List(node, true);
        return true;
      case GUMBO_TAG_LI:
        Item(node, "* ");
        return true;
      case GUMBO_TAG_PRE:
      case GUMBO_TAG_LISTING:
      case GUMBO_TAG_XMP:
        Pre(node);
        return true;
      case GUMBO_TAG_TABLE:
        Table(node);
        return true;
      case GUMBO_TAG_HR:
        FlushParagraph();
        RequestGap(Gap::kLine);
        // A line of the screen wide, also where nothing wraps (a cell, a
        // heading being measured).
        EmitLine(
            indent_ +
            std::string(std::max(kTextColumns, indent_.size() + kMinWidth) - indent_.size(), '-'));
        RequestGap(Gap::kLine);
        return true;
      case GUMBO_TAG_BLOCKQUOTE:
        Indented(node, 2, Gap::kBlank);
        return true;
      case GUMBO_TAG_DD:
        Indented(node, 4, Gap::kLine);
        return true;
      default:
        return WalkSection(node);
    }
  }

  // Blocks that only start and end lines.
  bool WalkSection(const GumboNode* node) {
    switch (node->v.element.tag) {
      case GUMBO_TAG_DIV:
      case GUMBO_TAG_SECTION:
      case GUMBO_TAG_ARTICLE:
      case GUMBO_TAG_MAIN:
      case GUMBO_TAG_HEADER:
      case GUMBO_TAG_FOOTER:
      case GUMBO_TAG_ASIDE:
      case GUMBO_TAG_ADDRESS:
      case GUMBO_TAG_FIGURE:
      case GUMBO_TAG_FIGCAPTION:
      case GUMBO_TAG_FORM:
      case GUMBO_TAG_FIELDSET:
      case GUMBO_TAG_LEGEND:
      case GUMBO_TAG_DETAILS:
      case GUMBO_TAG_SUMMARY:
      case GUMBO_TAG_DL:
      case GUMBO_TAG_DT:
      case GUMBO_TAG_CENTER:
      case GUMBO_TAG_OPTION:  // a list's choices, each on its line
      case GUMBO_TAG_NOSCRIPT:
      case GUMBO_TAG_CAPTION:
      case GUMBO_TAG_TR:
      case GUMBO_TAG_TD:
      case GUMBO_TAG_TH:
        Block(node, Gap::kLine);
        return true;
      default:
        return false;
    }
  }

  void WalkInline(const GumboNode* node) {
    switch (node->v.element.tag) {
      case GUMBO_TAG_H1:
        return Heading(node, '=');
      case GUMBO_TAG_H2:
        return Heading(node, '-');
      case GUMBO_TAG_H3:
      case GUMBO_TAG_H4:
      case GUMBO_TAG_H5:
      case GUMBO_TAG_H6:
        return Heading(node, 0);
      case GUMBO_TAG_BR:
        EndWord();
        segments_.push_back(std::move(inline_));
        inline_.clear();
        return;
      case GUMBO_TAG_IMG:
        return Image(node);
      case GUMBO_TAG_SUP:
        return Script(node, '^');
      case GUMBO_TAG_SUB:
        return Script(node, '_');
      case GUMBO_TAG_A:
        return Link(node);
      case GUMBO_TAG_Q:
        Append("\"");
        Add(node);
        Append("\"");
        return;
      default:
        return Add(node);
    }
  }

  void Walk(const GumboNode* node) {
    if (IsText(node)) {
      Append(Convert(node->v.text.text, node));
      return;
    }
    if (node->type != GUMBO_NODE_ELEMENT || Dropped(node)) return;  // comments
    if (!WalkBlock(node)) WalkInline(node);
  }

  Context& context_;
  std::size_t width_;
  std::string out_;
  Gap gap_ = Gap::kNone;
  std::string indent_;
  std::string marker_;
  std::vector<std::string> segments_;  // the paragraph so far, split at <br>
  std::string inline_;                 // its current segment
  std::string pending_mark_;           // link marks waiting for the word's end
  int list_depth_ = 0;
  int flushes_ = 0;  // how many times the paragraph was emitted
};

HtmlText::HtmlText(const HtmlTextOptions& options, std::vector<UnmappedCharacter>& unmapped)
    : context_(std::make_unique<Context>()) {
  context_->options = options;
  context_->unmapped = &unmapped;
  renderer_ = std::make_unique<Renderer>(*context_, kTextColumns);
}

HtmlText::~HtmlText() = default;

void HtmlText::Add(const GumboNode* parent, int first_line) {
  context_->line_offset = first_line - 1;
  renderer_->Add(parent);
}

std::string HtmlText::Finish() {
  std::string text = renderer_->Finish();
  if (context_->references.empty()) return text;
  text += text.empty() ? "References\n\n" : "\nReferences\n\n";
  for (std::size_t i = 0; i < context_->references.size(); ++i) {
    text += "[" + std::to_string(i + 1) + "] " + context_->references[i] + "\n";
  }
  return text;
}

const std::string& HtmlText::first_heading() const { return context_->first_heading; }

int HtmlText::first_heading_line() const { return context_->first_heading_line; }

}  // namespace intake
