#include "intake/markdown_text.h"

#include <cmark.h>

#include <algorithm>
#include <map>
#include <memory>

#include "base/text.h"
#include "intake/html/layout.h"
#include "intake/html/nodes.h"
#include "intake/html/paragraph.h"
#include "intake/html/references.h"
#include "intake/html/text_options.h"

namespace intake {
namespace {

using html::Gap;

struct NodeFree {
  void operator()(cmark_node* node) const { cmark_node_free(node); }
};
struct IterFree {
  void operator()(cmark_iter* iter) const { cmark_iter_free(iter); }
};

// A line of a pipe table's source without what its containers put before
// it: the blanks of a list item's indent, a quote's ">".
std::string_view TableLine(std::string_view line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t' || line.front() == '>')) {
    line.remove_prefix(1);
  }
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  return line;
}

// The row under a pipe table's header: "|---|:--:|", "--- | ---".
bool IsDelimiterRow(std::string_view line) {
  return line.find('-') != std::string_view::npos &&
         (line.find('|') != std::string_view::npos || line.find(':') != std::string_view::npos) &&
         line.find_first_not_of("|:- \t") == std::string_view::npos;
}

bool IsBreakTag(std::string_view html) {
  std::string lower;
  for (const char c : html) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return lower.starts_with("<br") &&
         (lower.size() == 3 || lower[3] == '>' || lower[3] == '/' || lower[3] == ' ');
}

// The parser's tree costs about a hundred times the text it is made of,
// and more for text that is mostly marks ("> > > ...", "*a *a ..."). A
// large page is parsed in pieces, each split where a block starts at the
// left margin after a blank line (outside a fenced block), so the tree of
// one piece is all there is at a time; the page's link reference
// definitions go with every piece. Containers nest no deeper than
// kMaxNesting on a line: deeper marks would only indent to the same margin.
constexpr std::size_t kWholeLimit = std::size_t{512} << 10;
constexpr std::size_t kPieceSize = std::size_t{64} << 10;  // a tree of a few megabytes
constexpr std::size_t kForcedPieceSize = 4 * kPieceSize;
constexpr std::size_t kDefinitionsKept = std::size_t{64} << 10;
constexpr int kMaxNesting = 32;

struct Piece {
  std::string text;
  int first_line = 1;
};

// Where the container marks at the start of `line` end, after the first
// `keep` of them, and after all of them; how many there are.
int ContainerMarks(std::string_view line, int keep, std::size_t& kept_end, std::size_t& end) {
  int count = 0;
  std::size_t at = 0;
  kept_end = 0;
  while (true) {
    std::size_t p = at;
    while (p < line.size() && p - at < 3 && line[p] == ' ') ++p;
    if (p >= line.size()) break;
    std::size_t next = std::string_view::npos;
    if (line[p] == '>') {
      next = p + 1;
      if (next < line.size() && line[next] == ' ') ++next;
    } else if ((line[p] == '*' || line[p] == '-' || line[p] == '+') && p + 1 < line.size() &&
               line[p + 1] == ' ') {
      next = p + 2;
    } else {
      std::size_t d = p;
      while (d < line.size() && d - p < 9 && line[d] >= '0' && line[d] <= '9') ++d;
      if (d > p && d + 1 < line.size() && (line[d] == '.' || line[d] == ')') &&
          line[d + 1] == ' ') {
        next = d + 2;
      }
    }
    if (next == std::string_view::npos) break;
    at = next;
    if (++count == keep) kept_end = at;
  }
  end = at;
  return count;
}

// `line` with its container marks past kMaxNesting dropped.
void AppendShallow(std::string& out, std::string_view line) {
  std::size_t kept_end = 0;
  std::size_t end = 0;
  if (ContainerMarks(line, kMaxNesting, kept_end, end) > kMaxNesting) {
    out.append(line.substr(0, kept_end)).append(line.substr(end));
  } else {
    out.append(line);
  }
}

bool IsFenceLine(std::string_view line) {
  std::size_t p = 0;
  while (p < line.size() && p < 3 && line[p] == ' ') ++p;
  line.remove_prefix(p);
  return line.starts_with("```") || line.starts_with("~~~");
}

bool IsDefinitionLine(std::string_view line) {
  std::size_t p = 0;
  while (p < line.size() && p < 3 && line[p] == ' ') ++p;
  return p < line.size() && line[p] == '[' && line.find("]:", p) != std::string_view::npos;
}

std::vector<Piece> PiecesOf(std::string_view utf8, int first_line) {
  std::vector<Piece> pieces(1);
  pieces[0].first_line = first_line;
  const bool whole = utf8.size() <= kWholeLimit;
  std::string definitions;
  bool in_fence = false;
  bool after_blank = false;
  int line_number = first_line;
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    std::size_t end = std::min(utf8.find('\n', pos), utf8.size());
    bool cut = false;
    if (!whole && !in_fence && end - pos > kForcedPieceSize) {
      // One line of megabytes is text no one wrote by hand: cut at a blank,
      // each part a piece of its own.
      const std::size_t blank_at = utf8.rfind(' ', pos + kPieceSize);
      end = blank_at > pos ? blank_at : pos + kPieceSize;
      cut = true;
    }
    const std::string_view line = utf8.substr(pos, end - pos);
    pos = cut ? end : end + 1;
    const bool blank = line.find_first_not_of(" \t") == std::string_view::npos;
    const bool at_margin = !blank && line[0] != ' ' && line[0] != '\t';
    Piece& current = pieces.back();
    if (!whole && !in_fence && at_margin &&
        ((after_blank && current.text.size() >= kPieceSize) ||
         current.text.size() >= kForcedPieceSize)) {
      pieces.push_back({std::string(), line_number});
    }
    if (IsFenceLine(line)) in_fence = !in_fence;
    if (!whole && !in_fence && IsDefinitionLine(line) &&
        definitions.size() + line.size() < kDefinitionsKept) {
      definitions.append(line).append("\n");
    }
    AppendShallow(pieces.back().text, line);
    pieces.back().text += '\n';
    after_blank = blank;
    if (cut) {
      pieces.push_back({std::string(), line_number});
      continue;
    }
    ++line_number;
  }
  if (pieces.size() > 1) {
    for (Piece& piece : pieces) piece.text.append("\n").append(definitions);
  }
  return pieces;
}

// A link whose text is its own target ("<https://example.org/>"): the
// text says where it goes, a mark would say it twice.
bool IsAutolink(cmark_node* link, const std::string& target) {
  cmark_node* child = cmark_node_first_child(link);
  if (child == nullptr || cmark_node_next(child) != nullptr ||
      cmark_node_get_type(child) != CMARK_NODE_TEXT) {
    return false;
  }
  const char* text = cmark_node_get_literal(child);
  return text != nullptr && (target == text || target == "mailto:" + std::string(text));
}

class MarkdownRenderer {
 public:
  MarkdownRenderer(std::string_view utf8, int first_line, bool links,
                   std::vector<UnmappedCharacter>& unmapped)
      : utf8_(utf8), first_line_(first_line), links_(links), unmapped_(unmapped) {}

  std::string Render() {
    for (const Piece& piece : PiecesOf(utf8_, first_line_))
      RenderPiece(piece.text, piece.first_line);
    paragraph_.Flush(layout_);
    return html::WithReferences(layout_.Take(), references_);
  }

 private:
  void RenderPiece(std::string_view text, int first_line) {
    lines_ = html::LineViews(text);
    first_line_ = first_line;
    lists_.clear();
    images_.clear();
    const std::unique_ptr<cmark_node, NodeFree> document(
        cmark_parse_document(text.data(), text.size(), CMARK_OPT_DEFAULT));
    if (document == nullptr) return;
    // The iterator walks the tree without recursion, however deep the
    // lists and quotes of the page.
    const std::unique_ptr<cmark_iter, IterFree> iter(cmark_iter_new(document.get()));
    cmark_event_type event;
    while ((event = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE) {
      cmark_node* node = cmark_iter_get_node(iter.get());
      if (event == CMARK_EVENT_ENTER) {
        if (Enter(node)) cmark_iter_reset(iter.get(), node, CMARK_EVENT_EXIT);
      } else {
        Exit(node);
      }
    }
    paragraph_.Flush(layout_);
    while (!indents_.empty()) RestoreIndent();
  }

  // The line of the page a node starts on (an inline node's, its block's).
  int LineOf(cmark_node* node) const {
    for (cmark_node* n = node; n != nullptr; n = cmark_node_parent(n)) {
      if (const int line = cmark_node_get_start_line(n); line > 0) return first_line_ + line - 1;
    }
    return first_line_;
  }

  std::string Convert(std::string_view utf8, int line) {
    return ConvertUtf8ToCp437(utf8, line, unmapped_);
  }

  std::string Literal(cmark_node* node) {
    const char* literal = cmark_node_get_literal(node);
    return literal == nullptr ? std::string() : std::string(literal);
  }

  // A paragraph inside an item of a tight list sits on the next line; any
  // other block after a blank one.
  Gap BlockGap(cmark_node* node) const {
    cmark_node* parent = cmark_node_parent(node);
    if (parent != nullptr && cmark_node_get_type(parent) == CMARK_NODE_ITEM && !lists_.empty() &&
        lists_.back().tight) {
      return Gap::kLine;
    }
    return Gap::kBlank;
  }

  // Lines as typed (a code block's, a table's), each after the indent.
  void EmitLines(std::string_view cp437) {
    std::string_view text = cp437;
    while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    for (const std::string_view line : html::LineViews(text)) {
      layout_.EmitExact(line.empty() ? std::string() : layout_.Prefix() + std::string(line));
    }
    if (text.empty()) layout_.EmitExact("");
  }

  bool IsPipeTable(cmark_node* node) const {
    const int start = cmark_node_get_start_line(node);
    const int end = cmark_node_get_end_line(node);
    if (start < 1 || end > static_cast<int>(lines_.size()) || end < start) return false;
    const std::string_view first = TableLine(lines_[static_cast<std::size_t>(start - 1)]);
    if (first.starts_with('|') && first.find('|', 1) != std::string_view::npos) return true;
    return end > start && IsDelimiterRow(TableLine(lines_[static_cast<std::size_t>(start)]));
  }

  // Returns true when the node's children are not to be walked.
  bool Enter(cmark_node* node) {
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_PARAGRAPH:
        paragraph_.Flush(layout_);
        layout_.RequestGap(BlockGap(node));
        if (!IsPipeTable(node)) return false;
        for (int line = cmark_node_get_start_line(node); line <= cmark_node_get_end_line(node);
             ++line) {
          layout_.EmitExact(layout_.Prefix() +
                            Convert(TableLine(lines_[static_cast<std::size_t>(line - 1)]),
                                    first_line_ + line - 1));
        }
        return true;
      case CMARK_NODE_HEADING:
        paragraph_.Flush(layout_);
        layout_.RequestGap(Gap::kBlank);
        return false;
      case CMARK_NODE_CODE_BLOCK:
      case CMARK_NODE_HTML_BLOCK: {
        const std::string literal = Literal(node);
        if (cmark_node_get_type(node) == CMARK_NODE_HTML_BLOCK &&
            base::Trim(literal).starts_with("<!--")) {
          return true;
        }
        paragraph_.Flush(layout_);
        layout_.RequestGap(Gap::kBlank);
        // A fenced block's text starts on the line after its fence.
        const int line = LineOf(node);
        const std::size_t at = static_cast<std::size_t>(line - first_line_);
        const bool fenced = at < lines_.size() && (html::Trimmed(lines_[at]).starts_with("```") ||
                                                   html::Trimmed(lines_[at]).starts_with("~~~"));
        EmitLines(Convert(literal, fenced ? line + 1 : line));
        layout_.RequestGap(Gap::kBlank);
        return true;
      }
      case CMARK_NODE_THEMATIC_BREAK: {
        paragraph_.Flush(layout_);
        layout_.RequestGap(Gap::kLine);
        const std::string& indent = layout_.indent();
        layout_.EmitLine(
            indent +
            std::string(std::max(kTextColumns, indent.size() + html::kMinWidth) - indent.size(),
                        '-'));
        layout_.RequestGap(Gap::kLine);
        return true;
      }
      case CMARK_NODE_BLOCK_QUOTE:
        paragraph_.Flush(layout_);
        layout_.RequestGap(Gap::kBlank);
        indents_.push_back(layout_.indent());
        layout_.Indent(2);
        return false;
      case CMARK_NODE_LIST:
        paragraph_.Flush(layout_);
        layout_.RequestGap(lists_.empty() ? Gap::kBlank : Gap::kLine);
        lists_.push_back({cmark_node_get_list_type(node) == CMARK_ORDERED_LIST,
                          cmark_node_get_list_start(node), cmark_node_get_list_tight(node) != 0});
        return false;
      case CMARK_NODE_ITEM: {
        paragraph_.Flush(layout_);
        const bool tight = lists_.empty() || lists_.back().tight;
        layout_.RequestGap(tight ? Gap::kLine : Gap::kBlank);
        std::string marker = "* ";
        if (!lists_.empty() && lists_.back().ordered) {
          marker = std::to_string(lists_.back().next++) + ". ";
        }
        indents_.push_back(layout_.indent());
        layout_.Indent(marker.size());
        layout_.set_marker(marker);
        return false;
      }
      case CMARK_NODE_TEXT:
      case CMARK_NODE_CODE:
        paragraph_.Append(Convert(Literal(node), LineOf(node)));
        return true;
      case CMARK_NODE_SOFTBREAK:
        paragraph_.Append(" ");
        return true;
      case CMARK_NODE_LINEBREAK:
        paragraph_.Break();
        return true;
      case CMARK_NODE_HTML_INLINE:
        if (IsBreakTag(Literal(node))) paragraph_.Break();
        return true;
      case CMARK_NODE_IMAGE:
        images_.push_back(paragraph_.end());
        return false;
      default:
        return false;
    }
  }

  void Exit(cmark_node* node) {
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_PARAGRAPH:
        paragraph_.Flush(layout_);
        layout_.RequestGap(BlockGap(node));
        break;
      case CMARK_NODE_HEADING: {
        const std::string text = paragraph_.TakeInline();
        layout_.EmitWrapped(text);
        const int level = cmark_node_get_heading_level(node);
        if (level <= 2 && !text.empty()) {
          const std::size_t room =
              layout_.Width() - std::min(layout_.Width(), layout_.indent().size());
          layout_.EmitLine(layout_.indent() +
                           std::string(std::min(text.size(), room), level == 1 ? '=' : '-'));
        }
        layout_.RequestGap(Gap::kBlank);
        break;
      }
      case CMARK_NODE_BLOCK_QUOTE:
        paragraph_.Flush(layout_);
        RestoreIndent();
        layout_.RequestGap(Gap::kBlank);
        break;
      case CMARK_NODE_LIST:
        paragraph_.Flush(layout_);
        if (!lists_.empty()) lists_.pop_back();
        layout_.RequestGap(lists_.empty() ? Gap::kBlank : Gap::kLine);
        break;
      case CMARK_NODE_ITEM:
        paragraph_.Flush(layout_);
        if (layout_.marker_waits()) layout_.EmitLine(layout_.Prefix());  // an empty item shows
        RestoreIndent();
        layout_.RequestGap(Gap::kLine);
        break;
      case CMARK_NODE_LINK: {
        const char* url = cmark_node_get_url(node);
        if (!links_ || url == nullptr || !html::IsReference(url)) break;
        const std::string target = html::Trimmed(url);
        if (IsAutolink(node, target)) break;  // its text is its target already
        auto [it, added] = numbers_.try_emplace(target, references_.size() + 1);
        if (added) references_.push_back(Convert(target, LineOf(node)));
        paragraph_.Mark(html::ReferenceMark(it->second));
        break;
      }
      case CMARK_NODE_IMAGE: {
        if (images_.empty()) break;
        const std::string alt = paragraph_.CutFrom(std::min(images_.back(), paragraph_.end()));
        images_.pop_back();
        if (!html::Trimmed(alt).empty()) paragraph_.Append("[" + html::Trimmed(alt) + "]");
        break;
      }
      default:
        break;
    }
  }

  void RestoreIndent() {
    if (indents_.empty()) return;
    layout_.set_indent(indents_.back());
    indents_.pop_back();
  }

  struct ListState {
    bool ordered = false;
    int next = 1;
    bool tight = true;
  };

  std::string_view utf8_;
  std::vector<std::string_view> lines_;
  int first_line_;
  bool links_;
  std::vector<UnmappedCharacter>& unmapped_;
  html::Layout layout_{kTextColumns};
  html::Paragraph paragraph_;
  std::vector<ListState> lists_;
  std::vector<std::string> indents_;
  std::vector<std::size_t> images_;
  std::map<std::string, std::size_t> numbers_;
  std::vector<std::string> references_;
};

}  // namespace

std::string MarkdownText(std::string_view utf8, int first_line, bool links,
                         std::vector<UnmappedCharacter>& unmapped) {
  return MarkdownRenderer(utf8, first_line, links, unmapped).Render();
}

}  // namespace intake
