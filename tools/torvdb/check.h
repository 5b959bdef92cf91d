// `torvdb check`: reads a whole collection back and says what is wrong
// with it. Nothing is written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"
#include "command.h"

namespace torvdb {

struct CheckReport {
  int64_t records = 0;                // records met walking NumIdx
  int64_t text_length = 0;            // bytes in torvdb.dat
  std::vector<std::string> problems;  // one sentence each; empty: all well
  // Bytes of torvdb.dat inside no body, and how many of them follow the
  // last body. An interrupted add leaves them, remove and replace too; no
  // search credits them, so they are no problem, only room to reclaim.
  int64_t outside_bytes = 0;
  int64_t trailing_bytes = 0;
};

// Checks the collection in `dir`: every record readable through each of the
// three indexes, the same records in each as in the table itself, each index in its order
// (NumIdx by NUM as stored, StartIdx by START, ProductIdx by PRODUCT, VER,
// OS, NUM), every NUM 1 to 6 right-justified digits and unique, every body
// inside the text file (one that runs past its end is named), no two bodies
// overlapping; and counts the bytes that lie outside every body. Returns the error when
// the collection cannot be opened at all; otherwise OK with what is wrong
// in `report`.
base::Status CheckCollection(const std::string& dir, CheckReport& report);

int RunCheck(const Invocation& invocation, const Streams& streams);

}  // namespace torvdb
