/*
 * Sets the title index against ProductIdx in two passes: each chunk is decoded whole, then the
 * table's records are walked and compared with the rows by position. Findings go into `problems`
 * under an Ok status, and so does damage met on opening; other opening errors and a failed walk
 * are returned.
 */
#include "check_titles.h"

#include "store/collection.h"
#include "store/title_index.h"
#include "store/title_index_format.h"

namespace torvdb {

base::Status CheckTitleIndex(store::Engine& table, std::vector<std::string>& problems) {
  store::TitleIndex index;
  bool usable = false;
  base::Status opened = store::OpenTitleIndex(table, index, usable);
  if (opened.ok()) opened = index.OpenChunks();
  if (!opened.ok()) {
    problems.push_back(opened.Message());
    return opened.code() == base::kCollectionDamaged ? base::Status::Ok() : opened;
  }
  if (index.chunks().empty() && !usable) return base::Status::Ok();
  if (!usable) {
    problems.push_back(
        "the title index was written for another state of the table; searches walk the table "
        "instead (torvdb compact writes it again)");
    return base::Status::Ok();
  }
  // Each chunk whole: its runs, its rows' ends, its first key.
  for (const store::TitleChunk& chunk : index.chunks()) {
    std::vector<store::TitleRow> rows;
    const base::Status read = store::DecodeTitleRows(chunk.bytes, rows);
    if (!read.ok()) {
      problems.push_back(read.Message());
      return base::Status::Ok();
    }
  }
  uint64_t row = 0;
  int wrong = 0;
  const base::Status walked =
      store::WalkIndex(table, store::kProductIdx, [&](const store::ArticleRecord& record) {
        // Records past the index's last row have no chunk to look in, so they are only counted,
        // for the comparison of totals below.
        if (row < index.rows()) {
          const store::TitleChunk& chunk = index.chunks()[index.ChunkOf(row)];
          const auto r = static_cast<uint32_t>(row - chunk.first_row);
          const store::TitleRow want = store::RowOf(record);
          // The increment stands last, so it runs for mismatches alone and goes on counting after
          // the third. Five wrong rows give three messages and then "2 more rows wrong".
          if ((chunk.Num(r) != want.num || chunk.Title(r) != want.title ||
               chunk.Origin(r) != want.origin) &&
              ++wrong <= 3) {
            problems.push_back("the title index's row " + std::to_string(row + 1) +
                               " is not the record ProductIdx has there");
          }
        }
        ++row;
        return base::Status::Ok();
      });
  RETURN_IF_ERROR(walked);
  if (wrong > 3) {
    problems.push_back("the title index: " + std::to_string(wrong - 3) + " more rows wrong");
  }
  if (row != index.rows()) {
    problems.push_back("the title index has " + std::to_string(index.rows()) +
                       " rows, ProductIdx " + std::to_string(row) + " records");
  }
  return base::Status::Ok();
}

}  // namespace torvdb
