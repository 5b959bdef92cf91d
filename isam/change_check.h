// What a writer does before it changes an existing database: the whole
// file read through the reader, with the reader's checks and fault guard,
// so that a damaged file is refused before a byte of it changes. LMDB
// trusts what it reads while it writes (a damaged free list or page sends
// it into an assertion, a wild page or a fault), and what it writes from
// damage it read would make the damage worse.
#pragma once

#include <cstddef>
#include <cstdint>

#include "isam/torvisam.h"

namespace torvisam {

// Opens `table` of `database` as the reader does (isam/reader.h) and walks
// every entry the file holds: the records, every index (each as long as
// the records), the meta database, the named databases and the free list,
// each entry inside the file and of the form it must have, and the pages
// above the leaves of each from its root. 0, the reader's
// failure for a file it cannot open, or kCollectionDamaged with the file's
// name and what was met.
int CheckBeforeChange(const char* database, const char* table, const uint8_t* description,
                      size_t description_length);

// The same walk over a table the reader opened (the C API's verify_table):
// afterwards no index is selected and the position is before the first
// record.
int VerifyTable(TorvIsamTable* table);

}  // namespace torvisam
