// An HTML table as text (text.h): its rows' cells each read as lines, then
// set out aligned in columns where every cell is one line and the columns
// fit, else row by row.
#pragma once

#include <gumbo.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "intake/html/layout.h"

namespace intake::html {

struct TableRow {
  std::vector<std::vector<std::string>> cells;  // each cell's lines
  bool header = false;
};

// A cell's content as lines within `width`.
using CellReader =
    std::function<std::vector<std::string>(const GumboNode* cell, std::size_t width)>;

// The rows of the table (or <thead>, <tbody>, <tfoot>) `node`, each cell
// read by `read` within `cell_width`; rows in a <thead>, or of <th> cells
// alone, are header rows.
void CollectRows(const GumboNode* node, bool in_head, std::size_t cell_width,
                 const CellReader& read, std::vector<TableRow>& rows);

// Every cell on one line and the columns within the width: aligned, a
// header row ruled off. Returns false, emitting nothing, otherwise.
bool EmitAligned(Layout& layout, const std::vector<TableRow>& rows);

// Too wide to align, or a cell holds blocks: a row of one-line cells is
// its cells joined by " | " and wrapped with the continuation indented, so
// the next row still stands out; a row with blocks gives each cell's lines
// in turn, the cells after the first indented, rows a blank line apart.
void EmitUnaligned(Layout& layout, const std::vector<TableRow>& rows);

}  // namespace intake::html
