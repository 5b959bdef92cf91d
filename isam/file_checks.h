// The checks a database file passes before LMDB maps it, shared by the
// reader's open and the writer's: LMDB trusts its meta pages as they stand,
// so they are read with plain reads and checked first.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace torvisam {

// The smallest entry a leaf page can hold: its pointer, the node header
// and a key byte.
inline constexpr uint64_t kSmallestEntry = 11;

// Checks the meta pages of `path` as LMDB reads them: both must be meta
// pages of this format, and the one LMDB picks (the higher transaction id)
// must be sound; the other, which LMDB never reads, may be stale (a commit
// whose meta page write failed). Sets the file's size, page size and
// number of pages in use, and what fstat says.
// 0, or kDatabaseNeedsRepair (a file that is no database, damaged meta
// pages, a file shorter than its pages) or the system's error, with the
// path in the words.
int CheckMetaPages(const std::string& path, uint64_t& file_size, uint32_t& page_size,
                   uint64_t& pages, struct stat& st);

}  // namespace torvisam
