// The ISAM engine as the program relies on it: one table, opened once and
// only read. The real side loads libtorvisam.so at the first table
// operation; when the library is missing or answers another version, every
// operation fails with kFeatureUnavailable (73).
//
// Reading and writing are apart: an Engine only ever reads (its open never
// creates or changes a file), and only the commands that change a
// collection write one, through the engine's writer (CollectionBuilder in
// store/collection.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace store {

// Index names of the article table.
inline constexpr std::string_view kProductIdx = "ProductIdx";  // PRODUCT, VER, OS, NUM
inline constexpr std::string_view kStartIdx = "StartIdx";      // START, signed
inline constexpr std::string_view kNumIdx = "NumIdx";          // NUM as stored
inline constexpr std::string_view kArticleTable = "PLIXIndex";
inline constexpr std::string_view kDatabaseFile = "torvdb.mdb";
inline constexpr std::string_view kTextFileName = "torvdb.dat";

// The record description of ArticleRecord handed to the open:
// 7; 0x0C,6,"NUM"; 0x0C,75,"TITLE"; 0x0C,40,"PRODUCT"; 0x0C,40,"VER";
// 0x0C,40,"OS"; 0x04,"START"; 0x04,"LENGTH" (16-bit counts little-endian).
std::vector<uint8_t> ArticleDescription();

// A test the engine puts to a column's text during a walk (FindWhere):
// accepts answers nonzero to stop there. It runs inside the engine's read of
// the table, so it returns (never throws) and calls nothing of the engine.
struct ColumnTest {
  int (*accepts)(void* context, const char* text, size_t length) = nullptr;
  void* context = nullptr;
};

// Which text file a table's records point into, as its writer recorded it
// (store/collection.h computes and checks it).
struct TextBinding {
  bool present = false;  // false for a table written before tables kept one
  int64_t length = 0;
  uint64_t fingerprint = 0;
};

// One entry of a named database, as SeekNamed hands it out: both point
// into the table's map, valid until the table closes.
struct NamedEntry {
  std::string_view key;
  std::string_view value;
};

class Engine {
 public:
  virtual ~Engine() = default;

  // Opens `table` of the database file `database` read-only; nothing is
  // created or written. Fails as ExplainOpenFailure says: kNoCollection for
  // a missing file, kTableNotFound for a missing table, kDatabaseNeedsRepair
  // for an empty or foreign file, kFeatureUnavailable without the library.
  // After a failed open every other operation fails with the same status.
  virtual base::Status OpenTable(const std::string& database, std::string_view table,
                                 std::span<const uint8_t> description) = 0;
  // Later moves and seeks follow this index (before the first selection,
  // moves follow the order the records were added in). kIndexNotFound when
  // missing.
  virtual base::Status SelectIndex(std::string_view index) = 0;
  virtual base::Status MoveFirst() = 0;
  // Past the last record is no error: EndOfTable becomes true.
  virtual base::Status MoveNext() = 0;
  // From past the last record, the last record.
  virtual base::Status MovePrevious() = 0;
  // First record whose key equals `key`; a miss leaves no current record.
  virtual base::Status SeekEqual(std::string_view key) = 0;
  // First record whose key is greater than `key`; a miss leaves the position
  // past the last record.
  virtual base::Status SeekGreater(int32_t key) = 0;
  // Copies the current record into `buffer`. kNoCurrentRecord without one,
  // kTypeMismatch when the length is not the table's record length.
  virtual base::Status Retrieve(std::span<char> buffer) = 0;
  // True past the last record, and at once for an empty table.
  virtual base::Status EndOfTable(bool& at_end) = 0;
  // True only before the first record.
  virtual base::Status BeforeFirst(bool& before_first) = 0;
  // Sets `column` to the number PeekColumn knows the text column `name` of
  // the open's description by, for as long as the table stays open.
  // kInvalidColumn for no such column, kTypeMismatch for an integer one.
  virtual base::Status BindColumn(std::string_view name, int& column) = 0;
  // Sets `text` to the bound column of the current record where the table
  // lies, without copying it: valid until the next move, seek, index
  // selection or close. kNoCurrentRecord without one, as Retrieve.
  virtual base::Status PeekColumn(int column, std::string_view& text) = 0;
  // Puts the bound text column `column` of the current record and of each
  // one after it, as PeekColumn sees it, to `test`, moving on as MoveNext
  // does after each record the test refuses. Stops on the first record the
  // test accepts (`found` true; the caller moves off it); else, once
  // `budget` (at least 1) records were tested, on the record after the
  // last one tested, or past the last record with fewer tested (EndOfTable
  // then true). `moved`: the records tested, also when it fails with the
  // errors of PeekColumn (kNoCurrentRecord before the first record or
  // after a seek miss; kIllegalFunctionCall for a number BindColumn did
  // not hand out or a zero budget) and MoveNext. This one walks through
  // PeekColumn and MoveNext, the calls the loop of a caller would make;
  // the loaded engine walks inside the library, with no return a record.
  virtual base::Status FindWhere(int column, const ColumnTest& test, uint64_t budget,
                                 uint64_t& moved, bool& found);
  // FindWhere for a column of the selected index's key (NUM along NumIdx):
  // the text comes from the index entry, and the record it names is not
  // read. kIllegalFunctionCall also when no index is selected or the column
  // is not in its key. This one walks as FindWhere does; the loaded engine
  // reads the index's pages alone.
  virtual base::Status FindWhereInKey(int column, const ColumnTest& test, uint64_t budget,
                                      uint64_t& moved, bool& found) {
    return FindWhere(column, test, budget, moved, found);
  }
  // Copies the current record and those after it along the selected order,
  // at most buffer.size() / record_length of them (at least one), each as
  // Retrieve copies it, moving on as MoveNext does after each; `copied`
  // gets how many. Afterwards the position is on the record after the last
  // one copied, or past the last record. Past the last record none is
  // copied; kNoCurrentRecord before the first or after a seek miss, else
  // the errors of Retrieve and MoveNext. This one makes those calls, record
  // after record; the loaded engine copies the run in one call.
  virtual base::Status RetrieveRun(std::span<char> buffer, std::size_t record_length,
                                   std::size_t& copied);
  // Sets `sibling` to another reader of this open table for another thread
  // to read at the same time: the same table, description and state of the
  // file, its own position (no index selected). It must be closed (or
  // destroyed) before this one closes. kFeatureUnavailable for engines that
  // have none (a caller then reads on this one thread); the loaded engine's
  // fails with kDeviceIoError once a change was committed since the open.
  // Whether OpenSibling may succeed here at all.
  virtual bool OpensSiblings() const { return false; }
  virtual base::Status OpenSibling(std::unique_ptr<Engine>& sibling) {
    sibling.reset();
    return base::Status(base::kFeatureUnavailable, "no second reader of this table");
  }
  virtual void Close() = 0;
  // The text binding of the open table. Engines that keep none answer
  // `present` false.
  virtual base::Status GetTextBinding(TextBinding& binding) {
    binding = TextBinding{};
    return base::Status::Ok();
  }
  // Named databases beside the table, in the same file: what the
  // collection knows beyond the table's columns, which a reader that does
  // not know them never opens. A name is 1 to 200 bytes, a key 1 to 511
  // (kInvalidName, kTypeMismatch else); keys come in byte order.
  //
  // Sets `value` to the value of `key` in the named database `database`,
  // in the table's map itself (nothing is copied, so a large value can be
  // scanned in place), valid until the table closes. `found` false when the
  // key or the database is not there. kCollectionDamaged for an entry
  // outside the file or a damaged page. Engines that keep none find none.
  virtual base::Status GetNamed(std::string_view database, std::string_view key,
                                std::string_view& value, bool& found) {
    (void)database;
    (void)key;
    value = {};
    found = false;
    return base::Status::Ok();
  }
  // Sets `entry` to the first entry of `database` whose key comes at or
  // after `key` (`after` false) or after it (`after` true); an empty key
  // comes before every key. Valid as GetNamed's value. `found` false past
  // the last. A walk: SeekNamed(db, "", false, ...) and then
  // SeekNamed(db, entry.key, true, ...) until none is found.
  virtual base::Status SeekNamed(std::string_view database, std::string_view key, bool after,
                                 NamedEntry& entry, bool& found) {
    (void)database;
    (void)key;
    (void)after;
    entry = {};
    found = false;
    return base::Status::Ok();
  }
  // SeekNamed and the seeks after it a walk makes, up to entries.size() of
  // them at once: the first at or after `key` as SeekNamed finds it, each
  // next the one after the last; `count` gets how many (fewer than asked:
  // the database ends there). Valid as SeekNamed's. A failure a walk of
  // seeks would meet fails it, `count` then the entries found before it.
  // This one makes those seeks; the loaded engine steps along the
  // database in one call.
  virtual base::Status SeekNamedRun(std::string_view database, std::string_view key, bool after,
                                    std::span<NamedEntry> entries, std::size_t& count);
  // Reads every entry of the open table's file with the engine's checks
  // (records, indexes, named databases, free space), as a change does
  // before it writes: kCollectionDamaged with the file's name for damage.
  // Afterwards no index is selected and the position is before the first
  // record. Engines with no file to read have nothing to find.
  virtual base::Status VerifyWhole() { return base::Status::Ok(); }
  // Closes the table so that every later operation fails with `status`:
  // for a table that opened but must not be read (its text file is
  // another's).
  virtual void Refuse(const base::Status& status) {
    (void)status;
    Close();
  }
};

// The writer's side of the named databases (see Engine::GetNamed), inside
// the one transaction of a build or a change: what is put, deleted or
// dropped becomes visible with the table's commit, all or nothing.
class NamedWriter {
 public:
  virtual ~NamedWriter() = default;
  // Puts `key` with `value` into `database`, in place of the value it had.
  virtual base::Status PutNamed(std::string_view database, std::string_view key,
                                std::string_view value) = 0;
  // Deletes `key` from `database`; `deleted` false when it was not there.
  virtual base::Status DeleteNamed(std::string_view database, std::string_view key,
                                   bool& deleted) = 0;
  // Deletes `database` whole; one that is not there is no error.
  virtual base::Status DropNamed(std::string_view database) = 0;
  // The value of `key` in `database` as this transaction sees it, valid
  // until the next call of the writer; `found` false when it is not there.
  virtual base::Status GetNamed(std::string_view database, std::string_view key,
                                std::string_view& value, bool& found) = 0;
};

// Walks every entry of the named database `database` of `engine` in key
// order, calling `visit` with each; stops at the first error, of the engine
// or returned by `visit`. A database that is not there has no entries.
base::Status WalkNamed(Engine& engine, std::string_view database,
                       const std::function<base::Status(const NamedEntry&)>& visit);

// What a failed open of the table in `database` says to the person who
// started the program: a missing file is kNoCollection ("No article
// collection here (torvdb.mdb not found in DIR; make one with: torvdb build
// ...)"); a missing table or a file that is no database keeps its code and
// gets the same hint; anything else is left as it is. Every Engine's
// OpenTable hands back its failures through this.
base::Status ExplainOpenFailure(const base::Status& status, const std::string& database);

// Opens the article table of the collection in the directory `dir` (empty
// for the current one) on `engine`: torvdb.mdb, PLIXIndex and
// ArticleDescription, read-only, and checks that torvdb.dat is the text it
// belongs to (store/collection.h, OpenMatchingTable). Fails as
// Engine::OpenTable, and with kDatabaseNeedsRepair for a text file that is
// another's.
base::Status OpenArticleTable(Engine& engine, const std::string& dir);

// The program's engine (file 1). Loads libtorvisam.so at the first
// operation, from beside the executable or else the library path. Before a
// successful OpenTable every other operation fails: with the open's own
// error when it failed, kBadFileNameOrNumber when none was made.
std::unique_ptr<Engine> MakeLoadedEngine();

// An engine that loads the library from exactly `library_path`, for tests
// and benchmarks that must name it (a nonexistent path gives an engine whose
// every operation fails with kFeatureUnavailable).
std::unique_ptr<Engine> MakeEngineFromLibrary(const std::string& library_path);

// The open table, from start-up to exit.
inline std::unique_ptr<Engine> ArticleTable;

}  // namespace store
