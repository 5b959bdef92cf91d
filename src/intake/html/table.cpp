#include "intake/html/table.h"

#include <algorithm>

#include "intake/html/nodes.h"
#include "intake/html/renderer.h"

namespace intake::html {
namespace {

bool OneLine(const std::vector<std::string>& cell) { return cell.size() <= 1; }

std::string LineOfCell(const std::vector<std::string>& cell) {
  return cell.empty() ? std::string() : cell.front();
}

}  // namespace

void CollectRows(const GumboNode* node, bool in_head, std::size_t cell_width,
                 const CellReader& read, std::vector<TableRow>& rows) {
  ForEachChild(node, [&](const GumboNode* child) {
    if (IsElement(child, GUMBO_TAG_TR)) {
      TableRow row;
      bool all_th = true;
      ForEachChild(child, [&](const GumboNode* cell) {
        if (!IsElement(cell, GUMBO_TAG_TD) && !IsElement(cell, GUMBO_TAG_TH)) return;
        all_th = all_th && IsElement(cell, GUMBO_TAG_TH);
        row.cells.push_back(read(cell, std::max(cell_width, kMinWidth)));
      });
      row.header = in_head || (all_th && !row.cells.empty());
      if (!row.cells.empty()) rows.push_back(std::move(row));
    } else if (IsElement(child, GUMBO_TAG_THEAD)) {
      CollectRows(child, true, cell_width, read, rows);
    } else if (IsElement(child, GUMBO_TAG_TBODY) || IsElement(child, GUMBO_TAG_TFOOT)) {
      CollectRows(child, false, cell_width, read, rows);
    }
  });
}

bool EmitAligned(Layout& layout, const std::vector<TableRow>& rows) {
  std::vector<std::size_t> widths;
  for (const TableRow& row : rows) {
    if (!std::all_of(row.cells.begin(), row.cells.end(), OneLine)) return false;
    if (widths.size() < row.cells.size()) widths.resize(row.cells.size(), 0);
    for (std::size_t i = 0; i < row.cells.size(); ++i) {
      widths[i] = std::max(widths[i], LineOfCell(row.cells[i]).size());
    }
  }
  std::size_t total = layout.indent().size();
  for (std::size_t width : widths) total += width + 2;
  if (total > layout.Width() + 2) return false;
  for (const TableRow& row : rows) {
    std::string line = layout.indent();
    std::string rule = layout.indent();
    for (std::size_t i = 0; i < row.cells.size(); ++i) {
      std::string cell = LineOfCell(row.cells[i]);
      cell.resize(widths[i], ' ');
      line += (i == 0 ? "" : "  ") + cell;
      rule += (i == 0 ? "" : "  ") + std::string(std::max<std::size_t>(widths[i], 1), '-');
    }
    layout.EmitLine(line);
    if (row.header) layout.EmitLine(rule);
  }
  return true;
}

void EmitUnaligned(Layout& layout, const std::vector<TableRow>& rows) {
  const bool blocks = std::any_of(rows.begin(), rows.end(), [](const TableRow& row) {
    return !std::all_of(row.cells.begin(), row.cells.end(), OneLine);
  });
  const std::string hanging = layout.indent() + "  ";
  for (const TableRow& row : rows) {
    if (blocks) layout.RequestGap(Gap::kBlank);
    if (std::all_of(row.cells.begin(), row.cells.end(), OneLine)) {
      std::string line;
      for (std::size_t i = 0; i < row.cells.size(); ++i) {
        line += (i == 0 ? "" : " | ") + LineOfCell(row.cells[i]);
      }
      layout.EmitWrapped(line, &hanging);
      continue;
    }
    for (std::size_t i = 0; i < row.cells.size(); ++i) {
      for (const std::string& line : row.cells[i]) {
        // Blank lines inside a cell keep its blocks apart.
        layout.EmitExact(line.empty() ? std::string()
                                      : (i == 0 ? layout.indent() : hanging) + line);
      }
    }
  }
}

// Tables within tables cost once per level, not twice: inside a cell being
// measured nothing is laid out again.
std::vector<std::string> Renderer::CellLines(const GumboNode* cell, std::size_t width) {
  if (layout_.asked_width() >= kUnwrapped) {
    return Lines(Renderer(context_, kUnwrapped).Render(cell));
  }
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

void Renderer::Table(const GumboNode* node) {
  FlushParagraph();
  layout_.RequestGap(Gap::kBlank);
  ForEachChild(node, [&](const GumboNode* child) {
    if (IsElement(child, GUMBO_TAG_CAPTION)) Block(child, Gap::kNone);
  });
  std::vector<TableRow> rows;
  const std::size_t cell_width =
      layout_.Width() - std::min(layout_.Width(), layout_.indent().size() + 2);
  CollectRows(
      node, false, cell_width,
      [&](const GumboNode* cell, std::size_t width) { return CellLines(cell, width); }, rows);
  if (!EmitAligned(layout_, rows)) EmitUnaligned(layout_, rows);
  layout_.RequestGap(Gap::kBlank);
}

}  // namespace intake::html
