// The reader's open of a TORVISAM database (the file format is in
// isam/format.h, what a reader holds in isam/table.h): the file checked,
// mapped and found among the process's mappings, the table's description
// bound to the caller's, and the close; and the text binding, read from the
// meta database.

#include <errno.h>
#include <lmdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "isam/environment.h"
#include "isam/failure.h"
#include "isam/file_checks.h"
#include "isam/format.h"
#include "isam/guard.h"
#include "isam/reader.h"
#include "isam/table.h"

namespace torvisam {
namespace {

// One try of the open: the meta pages checked, the environment opened and
// its map found, the read transaction begun. kBusy when a change committed
// meanwhile made the file outgrow the map.
constexpr int kBusy = -1;

// Opens the environment read-only and finds its map among the process's
// mappings. A reader never writes, so where the lock file cannot be made
// or opened (read-only storage, a full disk) it goes without it.
int OpenMapped(const char* path, const struct stat& file, uint64_t map_size, bool& without_lock,
               TorvIsamTable& t) {
  std::lock_guard<std::mutex> lock(MapsLock());
  const std::vector<Mapping> before = CurrentMappings();
  const std::string lock_file = std::string(path) + "-lock";
  if (!without_lock && access(lock_file.c_str(), F_OK) != 0 && NoRoomLeft(path)) {
    without_lock = true;
  }
  int code = OpenEnv(path, MDB_RDONLY | (without_lock ? MDB_NOLOCK : 0), map_size, &t.env);
  if (!without_lock && (code == kPermissionDenied || code == kDiskFull)) {
    without_lock = true;
    code = OpenEnv(path, MDB_RDONLY | MDB_NOLOCK, map_size, &t.env);
  }
  if (code != kOk) return code;
  if (!FindNewMap(before, file.st_dev, file.st_ino, map_size, t.reach)) {
    return Fail(kInternalError,
                std::string(path) + ": the map of the file is not among the process's mappings");
  }
  return kOk;
}

int TryOpenForReading(const char* path, TorvIsamTable& t, bool& without_lock) {
  uint64_t file_size = 0;
  uint32_t page_size = 0;
  uint64_t pages = 0;
  struct stat file;
  int code = CheckMetaPages(path, file_size, page_size, pages, file);
  if (code != kOk) return code;
  // A map a little longer than the file, so that a damaged page that sends
  // LMDB past the end of the file meets the map's SIGBUS (guard.h); with
  // room for what a change in place may add while we open.
  const uint64_t map_size = MapSizeFor(file_size + file_size / 4 + (uint64_t{16} << 20));
  const std::string lock_file = std::string(path) + "-lock";
  const bool had_lock = access(lock_file.c_str(), F_OK) == 0;
  code = OpenMapped(path, file, map_size, without_lock, t);
  if (code != kOk) return code;
  int rc = 0;
  if (!Guarded(t.reach, [&] { rc = mdb_txn_begin(t.env, nullptr, MDB_RDONLY, &t.txn); })) {
    // Taking a reader's place in a lock file whose page could not be
    // written (a full disk) faults as damage would; go without it.
    if (!without_lock && NoRoomLeft(path)) {
      without_lock = true;
      if (!had_lock) unlink(lock_file.c_str());
      t.env = nullptr;  // left half-used: closing it would meet the fault again
      t.txn = nullptr;
      return kBusy;
    }
    return Fail(kCollectionDamaged, t.path + ": " + LastFault());
  }
  if (rc == MDB_MAP_RESIZED) return kBusy;
  if (rc != 0) return FromLmdb(rc, path);
  // The transaction reads the last change committed when it began, which
  // may be newer than the meta pages checked above: check them again, and
  // take the file's length now, which holds every page of that change.
  code = CheckMetaPages(path, file_size, page_size, pages, file);
  if (code != kOk) return code;
  t.file_end = t.reach.begin + std::min(file_size, t.reach.end - t.reach.begin);
  t.entries_bound = pages * (page_size / kSmallestEntry);
  t.pages = pages;
  t.page_size = page_size;
  return kOk;
}

int OpenForReading(const char* path, TorvIsamTable& t) {
  bool without_lock = false;
  for (int attempt = 0;; ++attempt) {
    const int code = TryOpenForReading(path, t, without_lock);
    if (code != kBusy) return code;
    t.Release();
    if (attempt == 3) return Fail(kDeviceIoError, std::string(path) + ": grew too fast to open");
  }
}

// Looks up the table in an open reader: kTableNotFound when the file holds
// no such table (or no tables at all).
int FindTable(TorvIsamTable& t, std::string& description) {
  const auto missing = [&] { return Fail(kTableNotFound, t.path + " holds no table " + t.table); };
  int rc = 0;
  if (!t.Read([&] { rc = mdb_dbi_open(t.txn, kMetaDatabase, 0, &t.meta); })) return t.Faulted();
  if (rc == MDB_NOTFOUND) return missing();
  if (rc != 0) return t.ReadFailed(rc, kMetaDatabase);
  const std::string key = TableKey(t.table);
  MDB_val k = Val(key);
  MDB_val v;
  if (!t.Read([&] { rc = mdb_get(t.txn, t.meta, &k, &v); })) return t.Faulted();
  if (rc == MDB_NOTFOUND) return missing();
  if (rc != 0) return t.ReadFailed(rc, t.table);
  if (!t.InsideFile(v)) {
    return Fail(kDatabaseNeedsRepair, t.path + ": the table's description lies outside the file");
  }
  description.assign(static_cast<const char*>(v.mv_data), v.mv_size);
  t.description_offset = reinterpret_cast<uintptr_t>(v.mv_data) - t.reach.begin;
  t.stored_description = description;
  return kOk;
}

// A sibling's environment and map, found without reading the process's
// mappings (two readings a sibling, each under MapsLock, had a scan's
// readers start milliseconds apart): it reads the very state its parent
// reads, so the table's description lies at the same offset of both maps,
// and where LMDB hands it out tells where the sibling's map begins.
int OpenSiblingMapped(const TorvIsamTable& parent, TorvIsamTable& s) {
  const uint64_t map_size = parent.reach.end - parent.reach.begin;
  const char* path = parent.path.c_str();
  {
    // Maps come and go under this lock, so an open elsewhere that reads the
    // mappings before and after its own map sees no other appear.
    std::lock_guard<std::mutex> lock(MapsLock());
    const int code = OpenEnv(path, MDB_RDONLY | MDB_NOLOCK, map_size, &s.env);
    if (code != kOk) return code;
  }
  int rc = 0;
  if (!Guarded(MapReach{}, [&] { rc = mdb_txn_begin(s.env, nullptr, MDB_RDONLY, &s.txn); })) {
    return Fail(kCollectionDamaged, parent.path + ": " + LastFault());
  }
  if (rc != 0) return FromLmdb(rc, path);
  if (mdb_txn_id(s.txn) != mdb_txn_id(parent.txn)) {
    return Fail(kDeviceIoError, parent.path + ": changed since the table was opened");
  }
  const std::string key = TableKey(parent.table);
  MDB_val k = Val(key);
  MDB_val v{0, nullptr};
  if (!Guarded(MapReach{}, [&] {
        rc = mdb_dbi_open(s.txn, kMetaDatabase, 0, &s.meta);
        if (rc == 0) rc = mdb_get(s.txn, s.meta, &k, &v);
      })) {
    return Fail(kCollectionDamaged, parent.path + ": " + LastFault());
  }
  if (rc != 0) return FromLmdb(rc, path);
  const uintptr_t at = reinterpret_cast<uintptr_t>(v.mv_data);
  const uintptr_t begin = at - parent.description_offset;
  if (at < parent.description_offset || begin % 4096 != 0 ||
      v.mv_size != parent.stored_description.size() ||
      std::memcmp(v.mv_data, parent.stored_description.data(), v.mv_size) != 0) {
    return Fail(kInternalError, parent.path + ": the map of a second reader was not found");
  }
  s.reach.begin = begin;
  s.reach.end = begin + map_size;
  s.file_end = begin + (parent.file_end - parent.reach.begin);
  s.entries_bound = parent.entries_bound;
  s.pages = parent.pages;
  s.page_size = parent.page_size;
  return kOk;
}

int Bind(TorvIsamTable& t, const std::vector<Column>& caller) {
  t.bindings.clear();
  t.identity = caller.size() == t.stored.size();
  for (size_t i = 0; i < caller.size(); ++i) {
    const Column& c = caller[i];
    const Column* s = FindColumn(t.stored, c.name);
    if (s == nullptr) return Fail(kInvalidColumn, "table " + t.table + " has no column " + c.name);
    if (s->type != c.type || s->width != c.width) {
      return Fail(kTypeMismatch, "column " + c.name + " differs in type or width");
    }
    if (s->offset != c.offset) t.identity = false;
    t.bindings.push_back({s->offset, c.offset, c.width});
  }
  t.caller_length = RecordLength(caller);
  t.caller = caller;
  return kOk;
}

// The table's description, its records and their count, and the first
// record's length against the description.
int OpenRecords(TorvIsamTable& t, const std::vector<Column>& caller) {
  std::string stored_description;
  int code = FindTable(t, stored_description);
  if (code != kOk) return code;
  code = ParseDescription(reinterpret_cast<const uint8_t*>(stored_description.data()),
                          stored_description.size(), t.stored);
  if (code != kOk)
    return Fail(kDatabaseNeedsRepair, t.path + ": stored description: " + last_error);
  t.stored_length = RecordLength(t.stored);
  code = Bind(t, caller);
  if (code != kOk) return code;

  const std::string records = RecordsName(t.table);
  int rc = 0;
  if (!t.Read([&] { rc = mdb_dbi_open(t.txn, records.c_str(), 0, &t.records); }))
    return t.Faulted();
  if (rc == MDB_NOTFOUND) {
    return Fail(kDatabaseNeedsRepair, t.path + ": table " + t.table + " has no records database");
  }
  if (rc != 0) return t.ReadFailed(rc, "records of " + t.table);
  MDB_stat stat_records;
  if (!t.Read([&] { rc = mdb_stat(t.txn, t.records, &stat_records); })) return t.Faulted();
  if (rc != 0) return t.ReadFailed(rc, t.table);
  t.empty = stat_records.ms_entries == 0;
  if (!t.Read([&] { rc = mdb_cursor_open(t.txn, t.records, &t.record_cursor); }))
    return t.Faulted();
  if (rc != 0) return t.ReadFailed(rc, t.table);
  // The records must be as long as the description says: one look at the
  // first catches a description and a table that do not belong together.
  MDB_val k, v;
  if (!t.Read([&] { rc = mdb_cursor_get(t.record_cursor, &k, &v, MDB_FIRST); })) return t.Faulted();
  if (rc == 0 && (!t.InsideFile(v) || v.mv_size != t.stored_length)) {
    return Fail(kDatabaseNeedsRepair,
                t.path + ": the records of " + t.table + " are " + std::to_string(v.mv_size) +
                    " bytes long, the description says " + std::to_string(t.stored_length));
  }
  if (rc != 0 && rc != MDB_NOTFOUND) return t.ReadFailed(rc, t.table);
  return kOk;
}

}  // namespace

int OpenTable(const char* database, const char* table, const uint8_t* description,
              size_t description_length, TorvIsamTable** out) {
  last_error.clear();
  if (database == nullptr || table == nullptr || out == nullptr) {
    return Fail(kIllegalFunctionCall, "open_table: null argument");
  }
  *out = nullptr;
  if (*table == '\0') return Fail(kInvalidName, "empty table name");
  std::vector<Column> caller;
  int code = ParseDescription(description, description_length, caller);
  if (code != kOk) return code;

  // A reader never makes a database: a missing or empty file is reported
  // as it is, and nothing is created (LMDB would make the lock file before
  // it found the database missing).
  struct stat st;
  if (stat(database, &st) != 0) {
    if (errno == ENOENT) return Fail(kFileNotFound, std::string(database) + ": no such database");
    return FromLmdb(errno, database);
  }
  if (!S_ISREG(st.st_mode)) {
    // LMDB would wait forever in the open of a FIFO.
    return Fail(kBadFileName, std::string(database) + ": not a regular file");
  }
  if (st.st_size == 0) {
    return Fail(kDatabaseNeedsRepair,
                std::string(database) + ": the file is empty, no database in it");
  }

  auto t = std::make_unique<TorvIsamTable>();
  t->path = database;
  t->table = table;
  t->description.assign(reinterpret_cast<const char*>(description), description_length);
  code = OpenForReading(database, *t);
  if (code == kOk) code = OpenRecords(*t, caller);
  if (code == kOk) code = t->SetCursor(t->records, "the records of " + t->table);
  if (code != kOk) return NamingFile(code, database);
  *out = t.release();
  return kOk;
}

// A sibling goes without the lock file: two environments of one process
// on one lock file would each hold the process's record locks on it, and
// the close of either would let both go (a writer elsewhere could then take
// the readers for gone). The parent's place in the lock keeps the state
// both read; the sibling only checks that it reads that same state.
int OpenSibling(TorvIsamTable* t, TorvIsamTable** out) {
  last_error.clear();
  if (t == nullptr || out == nullptr)
    return Fail(kIllegalFunctionCall, "open_sibling: null argument");
  *out = nullptr;
  // Only what the open set is read here (the parent may be read on another
  // thread meanwhile); damage the parent met since, the sibling meets too.
  if (t->txn == nullptr) return Fail(kIllegalFunctionCall, "open_sibling: the table is not open");
  std::vector<Column> caller;
  int code = ParseDescription(reinterpret_cast<const uint8_t*>(t->description.data()),
                              t->description.size(), caller);
  if (code != kOk) return code;
  auto s = std::make_unique<TorvIsamTable>();
  s->path = t->path;
  s->table = t->table;
  s->description = t->description;
  code = OpenSiblingMapped(*t, *s);
  if (code == kOk) code = OpenRecords(*s, caller);
  if (code == kOk) code = s->SetCursor(s->records, "the records of " + s->table);
  if (code != kOk) return NamingFile(code, t->path.c_str());
  *out = s.release();
  return kOk;
}

void CloseTable(TorvIsamTable* t) { delete t; }

int TextBinding(TorvIsamTable* t, uint64_t* length, uint64_t* fingerprint, int* present) {
  last_error.clear();
  if (t == nullptr || length == nullptr || fingerprint == nullptr || present == nullptr) {
    return Fail(kIllegalFunctionCall, "text_binding: null argument");
  }
  *present = 0;
  *length = 0;
  *fingerprint = 0;
  if (t->damaged) return t->StillDamaged();
  const std::string key = TextKey(t->table);
  MDB_val k = Val(key);
  MDB_val v;
  int rc = 0;
  if (!t->Read([&] { rc = mdb_get(t->txn, t->meta, &k, &v); })) return t->Faulted();
  if (rc == MDB_NOTFOUND) return kOk;  // a database written before tables recorded it
  if (rc != 0) return t->ReadFailed(rc, t->table);
  if (!t->InsideFile(v)) return t->Damaged("the text binding lies outside the file");
  if (v.mv_size != kTextBindingLength)
    return Fail(kDatabaseNeedsRepair, "text binding of the wrong length");
  const char* bytes = static_cast<const char*>(v.mv_data);
  *length = GetLittleEndian(bytes);
  *fingerprint = GetLittleEndian(bytes + 8);
  *present = 1;
  return kOk;
}

}  // namespace torvisam
