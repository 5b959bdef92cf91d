// The repair of a collection that `torvdb check` refuses (`torvdb compact
// --salvage`): a new collection is built, as compact builds one, from what
// of the old still reads and holds together, and what was left out is
// said. Nothing of it is taken on trust from one copy where another copy
// says otherwise: each article is kept only where the table and every
// index that could be read agree on it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"
#include "store/collection_builder.h"

namespace store {

struct SalvageReport {
  int64_t articles = 0;     // articles in the new collection
  int64_t sources = 0;      // remembered sources it keeps
  int64_t text_before = 0;  // bytes in torvdb.dat before and after
  int64_t text_after = 0;
  // One sentence for each thing left out, and why.
  std::vector<std::string> lost;
};

// Builds the collection in `dir` anew from what of it reads: every record
// the table or an index hands back whose copies agree, whose NUM is a
// number used once, and whose body lies inside the text; the remembered
// sources whose entries are sound and whose numbers no other source holds.
// Holds the directory's lock from the first read to the swap, as compact
// does. Fails as OpenCollection does for a collection that does not open
// at all (nothing of it can be read: build it again from its sources), or
// as the build does.
// `builder` writes the new collection (a caller may guard its temporary
// files against signals, as compact does).
base::Status SalvageCollection(const std::string& dir, CollectionBuilder& builder,
                               SalvageReport& report);

}  // namespace store
