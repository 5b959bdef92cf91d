// The checks a database file passes before LMDB maps it (isam/file_checks.h).

#include "isam/file_checks.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "isam/failure.h"

namespace torvisam {
namespace {

// The meta pages LMDB starts from, as LMDB 0.9 lays them out: each page a
// 16-byte header (page number, pad, flags) and the meta record, the first
// at offset 0, the second one page size further. Their fields are trusted by
// LMDB as they stand (a page size of 0 divides by zero, a last page past
// the end of the file is read from the map), so they are checked first,
// with plain reads, before LMDB sees the file.
constexpr size_t kPageHeader = 16;
constexpr uint16_t kMetaPageFlag = 0x08;
constexpr uint32_t kLmdbMagic = 0xBEEFC0DE;
constexpr uint32_t kLmdbDataVersion = 1;
constexpr size_t kMetaLength = 136;  // magic .. txnid
constexpr size_t kPageSizeAt = 24;   // the free database's pad holds the page size
constexpr size_t kFreeDepthAt = 24 + 6;
constexpr size_t kFreeRootAt = 24 + 40;
constexpr size_t kMainFlagsAt = 72 + 4;
constexpr size_t kMainDepthAt = 72 + 6;
constexpr size_t kMainRootAt = 72 + 40;
constexpr size_t kLastPageAt = 120;
constexpr size_t kTxnIdAt = 128;
constexpr uint64_t kNoPage = ~uint64_t{0};
// LMDB's cursors hold at most this many levels.
constexpr unsigned kMaxDepth = 32;

template <class T>
T Field(const unsigned char* at) {
  T v;
  std::memcpy(&v, at, sizeof v);  // little-endian on every target we build for
  return v;
}

struct MetaPage {
  uint32_t page_size = 0;
  uint64_t last_page = 0;
  uint64_t txn_id = 0;
  std::string damage;  // empty: the fields checked after LMDB's own look sound
};

// Reads the meta page at `offset`. Fails where LMDB itself would refuse the
// file (no meta page, another magic number or format version) and for a
// page size no file can have, since the second page is found by the first's;
// the further fields, which LMDB trusts only in the page it picks, are
// checked into `meta.damage`.
int ReadMetaPage(int fd, const std::string& path, uint64_t offset, MetaPage& meta) {
  unsigned char page[kPageHeader + kMetaLength];
  const auto bad = [&](const std::string& why) {
    return Fail(kDatabaseNeedsRepair,
                path + ": not a database, or its header is damaged (" + why + ")");
  };
  const ssize_t n = pread(fd, page, sizeof page, static_cast<off_t>(offset));
  if (n < 0) return FromLmdb(errno, path);
  if (static_cast<size_t>(n) != sizeof page) return bad("the file is too short");
  const unsigned char* m = page + kPageHeader;
  if ((Field<uint16_t>(page + 10) & kMetaPageFlag) == 0) return bad("no meta page");
  if (Field<uint32_t>(m) != kLmdbMagic) return bad("wrong magic number");
  if (Field<uint32_t>(m + 4) != kLmdbDataVersion) return bad("wrong format version");
  meta.page_size = Field<uint32_t>(m + kPageSizeAt);
  if (meta.page_size < 512 || meta.page_size > 65536 ||
      (meta.page_size & (meta.page_size - 1)) != 0) {
    return bad("page size " + std::to_string(meta.page_size));
  }
  meta.last_page = Field<uint64_t>(m + kLastPageAt);
  meta.txn_id = Field<uint64_t>(m + kTxnIdAt);
  meta.damage.clear();
  const auto damaged = [&](const std::string& why) {
    meta.damage = why;
    return kOk;
  };
  if (meta.last_page < 1 || meta.last_page >= (uint64_t{1} << 48)) {
    return damaged("last page " + std::to_string(meta.last_page));
  }
  // The free list's root, which a writer reads first (LMDB asserts on a
  // root below 2 only once it writes).
  const uint16_t free_depth = Field<uint16_t>(m + kFreeDepthAt);
  const uint64_t free_root = Field<uint64_t>(m + kFreeRootAt);
  if (free_depth > kMaxDepth) return damaged("free list depth " + std::to_string(free_depth));
  if (free_root != kNoPage && (free_root < 2 || free_root > meta.last_page)) {
    return damaged("free list root page " + std::to_string(free_root));
  }
  const uint16_t main_flags = Field<uint16_t>(m + kMainFlagsAt);
  const uint16_t main_depth = Field<uint16_t>(m + kMainDepthAt);
  const uint64_t main_root = Field<uint64_t>(m + kMainRootAt);
  if (main_flags != 0) return damaged("main database flags " + std::to_string(main_flags));
  if (main_depth > kMaxDepth) return damaged("main database depth " + std::to_string(main_depth));
  if (main_root != kNoPage && (main_root < 2 || main_root > meta.last_page)) {
    return damaged("main database root page " + std::to_string(main_root));
  }
  return kOk;
}

}  // namespace

// Checks the meta page LMDB will pick, and what LMDB looks at in the other.
// Sets the file's size, page size and number of pages in use, and what
// fstat says.
int CheckMetaPages(const std::string& path, uint64_t& file_size, uint32_t& page_size,
                   uint64_t& pages, struct stat& st) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FromLmdb(errno, path);
  MetaPage metas[2];
  int code = ReadMetaPage(fd, path, 0, metas[0]);
  if (code == kOk) code = ReadMetaPage(fd, path, metas[0].page_size, metas[1]);
  // The length after the meta pages: a change in place writes its pages
  // before the meta page that counts them.
  if (code == kOk && fstat(fd, &st) != 0) code = FromLmdb(errno, path);
  close(fd);
  if (code != kOk) return code;
  // LMDB reads the one with the higher transaction id, the first on a tie,
  // and never the other: a commit whose meta page write failed leaves that
  // page half rewritten (LMDB writes the old id back over the new one) and
  // the database as the other page has it, which is what counts here. The
  // next commit rewrites the stale page whole.
  const unsigned newer = metas[0].txn_id < metas[1].txn_id ? 1 : 0;
  const MetaPage& picked = metas[newer];
  const MetaPage& other = metas[newer ^ 1];
  if (!picked.damage.empty()) {
    return Fail(kDatabaseNeedsRepair,
                path + ": not a database, or its header is damaged (" + picked.damage + ")");
  }
  // Beside a lock file LMDB takes the page by the id's lowest bit, as each
  // commit writes the page of its id's parity: a page in the other's place
  // would send it to the page not checked.
  if ((picked.txn_id & 1) != newer) {
    return Fail(kDatabaseNeedsRepair, path +
                                          ": not a database, or its header is damaged "
                                          "(transaction " +
                                          std::to_string(picked.txn_id) + " in meta page " +
                                          std::to_string(newer) + ")");
  }
  // The second page lies where the first's page size says; a database
  // whose pages are of another size would be read and written elsewhere.
  if (picked.page_size != metas[0].page_size) {
    return Fail(kDatabaseNeedsRepair, path + ": its two meta pages differ in page size");
  }
  file_size = static_cast<uint64_t>(st.st_size);
  page_size = picked.page_size;
  pages = picked.last_page + 1;
  // A reader whose transaction began on the other page (a commit came
  // between) reads up to its last page too.
  if (other.damage.empty() && other.page_size == picked.page_size) {
    pages = std::max(pages, other.last_page + 1);
  }
  // LMDB would read the pages past the end from the map (SIGBUS).
  const uint64_t needed = pages * page_size;
  if (file_size < needed) {
    return Fail(kDatabaseNeedsRepair, path + ": truncated or damaged, " +
                                          std::to_string(file_size) +
                                          " bytes where its pages need " + std::to_string(needed));
  }
  return kOk;
}

}  // namespace torvisam
