#include "support/fake_store.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace testing_support {
namespace {

using store::ArticleRecord;

// Tells where a column's bytes lie in an ArticleRecord. When `text` is false the column is a
// 4-byte integer, and KeyPart reads it as such.
struct ColumnInfo {
  std::string_view name;
  std::size_t offset;
  std::size_t width;
  bool text;
};

// ArticleRecord's columns, in stored order.
constexpr ColumnInfo kColumns[] = {
    {"NUM", offsetof(ArticleRecord, NUM), 6, true},
    {"TITLE", offsetof(ArticleRecord, TITLE), 75, true},
    {"PRODUCT", offsetof(ArticleRecord, PRODUCT), 40, true},
    {"VER", offsetof(ArticleRecord, VER), 40, true},
    {"OS", offsetof(ArticleRecord, OS), 40, true},
    {"START", offsetof(ArticleRecord, START), 4, false},
    {"LENGTH", offsetof(ArticleRecord, LENGTH), 4, false},
};

// Folds ASCII letters only; other bytes must match exactly. The sizes are compared first because
// std::equal here reads as many characters from `b` as `a` has.
bool SameName(std::string_view a, std::string_view b) {
  auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return upper(x) == upper(y); });
}

// Returns null for an unknown name. Callers that dereference the result at once pass names from
// the constructor's index lists or from `bound_`, which came out of this table.
const ColumnInfo* FindColumn(std::string_view name) {
  for (const ColumnInfo& c : kColumns) {
    if (SameName(c.name, name)) return &c;
  }
  return nullptr;
}

// Integers sort as signed numbers under byte order: big-endian, sign flipped.
std::string OrderedInt(int32_t v) {
  // Flipping the top bit moves negative numbers below the others: -1 becomes 7FFFFFFF, 0 becomes
  // 80000000 and 1 becomes 80000001. With the high byte first, a comparison from the left then
  // gives numeric order.
  const uint32_t u = static_cast<uint32_t>(v) ^ 0x80000000u;
  return {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8),
          static_cast<char>(u)};
}

// A column always yields its full width, so joined parts line up and a comparison of whole keys
// goes column by column.
std::string KeyPart(const ArticleRecord& r, const ColumnInfo& c) {
  const char* at = store::Bytes(r).data() + c.offset;
  if (c.text) return std::string(at, c.width);
  int32_t v;
  // Copied out bytewise, since a char pointer into the record should not be read as an integer
  // directly.
  std::memcpy(&v, at, sizeof v);
  return OrderedInt(v);
}

bool Less(std::string_view a, std::string_view b) {
  // Unsigned bytes, as memcmp compares them.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // Plain char may be signed, and then a byte such as 0xE9 would sort before 'A'. The casts put
    // it after.
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

}  // namespace

// Builds the indexes once from the records given. Each index holds places in `records_`, not
// copies, so the records must keep their order afterwards.
MemoryEngine::MemoryEngine(std::vector<ArticleRecord> records, std::string table)
    : records_(std::move(records)), table_name_(std::move(table)) {
  const std::pair<std::string_view, std::vector<std::string_view>> defs[] = {
      {store::kProductIdx, {"PRODUCT", "VER", "OS", "NUM"}},
      {store::kStartIdx, {"START"}},
      {store::kNumIdx, {"NUM"}},
  };
  for (const auto& [name, columns] : defs) {
    Index& index = indexes_[std::string(name)];
    index.columns = columns;
    std::vector<std::string> keys;
    for (std::size_t r = 0; r < records_.size(); ++r) {
      index.order.push_back(r);
      // Keys are built once per record and kept in record order, so `keys[a]` in the sort is the
      // key of record `a`.
      keys.push_back(Key(index, r, columns.size()));
    }
    // Stable, so records with equal keys stay in the order in which they were given.
    std::stable_sort(index.order.begin(), index.order.end(),
                     [&](std::size_t a, std::size_t b) { return Less(keys[a], keys[b]); });
  }
}

// Joins the first `columns` columns of the index for record `r`. `columns` must not exceed the
// number the index has.
std::string MemoryEngine::Key(const Index& index, std::size_t r, std::size_t columns) const {
  std::string key;
  for (std::size_t i = 0; i < columns; ++i)
    key += KeyPart(records_[r], *FindColumn(index.columns[i]));
  return key;
}

// Guards the table calls. While closed, each gives the reason kept in `open_status_`: the last
// failed open, or the plain closed state set by Close.
base::Status MemoryEngine::Ready() const { return open_ ? base::Status::Ok() : open_status_; }

// Keeps the explained failure, so that calls made after a failed open return the same status
// through Ready.
base::Status MemoryEngine::FailOpen(base::Status status) {
  open_status_ = store::ExplainOpenFailure(status, database_);
  return open_status_;
}

// Spoils the text handed out by PeekColumn, so a caller that keeps a view across a move reads 7F
// bytes and not a plausible old value. The fill is in place, so the view still points at live
// characters.
void MemoryEngine::Moved() {
  for (std::string& text : peeked_) std::fill(text.begin(), text.end(), '\x7F');
}

// Without an index the cursor walks the records in stored order; with one, it walks that index's
// order.
std::size_t MemoryEngine::Count() const { return index_ ? index_->order.size() : records_.size(); }

// `place` is a position in the current order, not a record number, and must be below Count().
const ArticleRecord& MemoryEngine::At(std::size_t place) const {
  return records_[index_ ? index_->order[place] : place];
}

// Finds the first place whose leading column is not below `bound`, or Count() if there is none. An
// index must be selected. The scan runs from the start; only as many leading bytes as `bound` has
// are compared.
std::size_t MemoryEngine::LowerBound(std::string_view bound) const {
  const std::size_t count = Count();
  for (std::size_t place = 0; place < count; ++place) {
    const std::string first = KeyPart(At(place), *FindColumn(index_->columns.front()));
    if (!Less(std::string_view(first).substr(0, bound.size()), bound)) return place;
  }
  return count;
}

base::Status MemoryEngine::OpenSibling(std::unique_ptr<store::Engine>& sibling) {
  sibling.reset();
  RETURN_IF_ERROR(Ready());
  auto other = std::make_unique<MemoryEngine>(records_, table_name_);
  other->named = named;
  RETURN_IF_ERROR(other->OpenTable(database_, table_name_, store::ArticleDescription()));
  sibling = std::move(other);
  return base::Status::Ok();
}

base::Status MemoryEngine::OpenTable(const std::string& database, std::string_view table,
                                     std::span<const uint8_t> description) {
  // Closing comes first, so a refused open leaves the engine closed and not on the earlier table.
  // It also drops the index and the bound columns.
  Close();
  // Set before the checks, because FailOpen puts the name into its explanation.
  database_ = database;
  if (table.empty()) return FailOpen(base::Status(base::kInvalidName, "empty table name"));
  const std::vector<uint8_t> article = store::ArticleDescription();
  // The description must match byte for byte, in length too, as this engine knows no other record
  // layout.
  if (!std::equal(description.begin(), description.end(), article.begin(), article.end())) {
    return FailOpen(
        base::Status(base::kInvalidColumn, "the in-memory engine holds ArticleRecord only"));
  }
  if (table != table_name_) {
    return FailOpen(
        base::Status(base::kTableNotFound, database + " holds no table " + std::string(table)));
  }
  open_ = true;
  // A fresh open starts in stored order, before the first record. A seek needs SelectIndex first.
  index_ = nullptr;
  position_ = Position::kBeforeFirst;
  place_ = 0;
  return base::Status::Ok();
}

base::Status MemoryEngine::SelectIndex(std::string_view index) {
  RETURN_IF_ERROR(Ready());
  const auto found = indexes_.find(index);
  if (found == indexes_.end()) {
    return base::Status(base::kIndexNotFound,
                        "table " + table_name_ + " has no index " + std::string(index));
  }
  // Placed after the lookup, so an unknown index name leaves the index, the position and peeked
  // text unchanged.
  Moved();
  index_ = &found->second;
  // `place_` keeps its old value. That does no harm, since MoveNext goes from here through
  // MoveFirst, which sets it to 0.
  position_ = Position::kBeforeFirst;
  return base::Status::Ok();
}

base::Status MemoryEngine::MoveFirst() {
  RETURN_IF_ERROR(Ready());
  Moved();
  place_ = 0;
  // An empty table goes straight to past the end, so kOnRecord always means that `place_` names a
  // record.
  position_ = Count() == 0 ? Position::kPastEnd : Position::kOnRecord;
  return base::Status::Ok();
}

base::Status MemoryEngine::MoveNext() {
  RETURN_IF_ERROR(Ready());
  Moved();
  switch (position_) {
    case Position::kBeforeFirst:
      return MoveFirst();
    case Position::kOnRecord:
      if (place_ + 1 < Count()) {
        ++place_;
      } else {
        // `place_` stays on the last record, but the state now decides: reads are refused, and
        // MovePrevious works out the last place anew.
        position_ = Position::kPastEnd;
      }
      break;
    case Position::kGap:
      // After a missed seek `place_` is already on the next higher record, so moving on changes
      // the state only. With keys A and C, a seek for B waits at C, and MoveNext gives C, not the
      // one after it.
      position_ = Position::kOnRecord;
      break;  // the record the gap waits on
    case Position::kPastEnd:
      break;
  }
  return base::Status::Ok();
}

base::Status MemoryEngine::MovePrevious() {
  RETURN_IF_ERROR(Ready());
  Moved();
  switch (position_) {
    case Position::kBeforeFirst:
      break;
    case Position::kOnRecord:
    case Position::kGap:
      // From a gap, one step back is right as well: with keys A and C and a missed seek for B,
      // `place_` is 1 and the step gives A.
      if (place_ > 0) {
        --place_;
        position_ = Position::kOnRecord;
      } else {
        // Stepping back from the first record leaves the cursor before it, and more steps back
        // keep it there.
        position_ = Position::kBeforeFirst;
      }
      break;
    case Position::kPastEnd:
      if (Count() > 0) {
        place_ = Count() - 1;
        position_ = Position::kOnRecord;
      } else {
        position_ = Position::kBeforeFirst;
      }
      break;
  }
  return base::Status::Ok();
}

// Seeks on the index's first column only. The result lies in the position and not in the status: a
// key that is missing still gives ok, with the cursor in a gap or past the end.
base::Status MemoryEngine::SeekEqual(std::string_view key) {
  RETURN_IF_ERROR(Ready());
  if (index_ == nullptr) return base::Status(base::kIndexNotFound, "seek without a selected index");
  const ColumnInfo& first = *FindColumn(index_->columns.front());
  if (!first.text)
    return base::Status(base::kTypeMismatch,
                        "seek_equal on the integer column " + std::string(first.name));
  // A key longer than the column is refused and not cut, as a cut key could match a wrong record.
  if (key.size() > first.width) {
    return base::Status(base::kTypeMismatch, "key of " + std::to_string(key.size()) +
                                                 " characters for the column " +
                                                 std::string(first.name));
  }
  Moved();
  std::string padded(key);
  // The comparison covers the column's whole width, so the key is filled with spaces: for the
  // 6-character NUM, "Q12" becomes "Q12" and three spaces.
  padded.resize(first.width, ' ');
  const std::size_t place = LowerBound(padded);
  if (place == Count()) {
    position_ = Position::kPastEnd;
    return base::Status::Ok();
  }
  place_ = place;
  // The place found may hold a higher key. Then the cursor waits in the gap before it, and
  // Retrieve is refused until a move.
  position_ = KeyPart(At(place), first) == padded ? Position::kOnRecord : Position::kGap;
  return base::Status::Ok();
}

base::Status MemoryEngine::SeekGreater(int32_t key) {
  RETURN_IF_ERROR(Ready());
  if (index_ == nullptr) return base::Status(base::kIndexNotFound, "seek without a selected index");
  const ColumnInfo& first = *FindColumn(index_->columns.front());
  if (first.text)
    return base::Status(base::kTypeMismatch,
                        "seek_greater on the text column " + std::string(first.name));
  Moved();
  // Nothing is greater than the largest value, and key + 1 below would overflow.
  if (key == INT32_MAX) {
    position_ = Position::kPastEnd;
    return base::Status::Ok();
  }
  // For integers, greater than the key means at least key + 1. With START values 1, 50 and 90, a
  // seek for 50 looks for 51 and lands on 90. The cursor is then on a record, never in a gap.
  const std::size_t place = LowerBound(OrderedInt(key + 1));
  if (place == Count()) {
    position_ = Position::kPastEnd;
    return base::Status::Ok();
  }
  place_ = place;
  position_ = Position::kOnRecord;
  return base::Status::Ok();
}

base::Status MemoryEngine::Retrieve(std::span<char> buffer) {
  RETURN_IF_ERROR(Ready());
  // The size must match exactly; a larger buffer is refused too, so no part of it is left
  // unwritten.
  if (buffer.size() != store::kRecordLength) {
    return base::Status(base::kTypeMismatch, "buffer of " + std::to_string(buffer.size()) +
                                                 " bytes for records of " +
                                                 std::to_string(store::kRecordLength));
  }
  // Before the first record, in a gap and past the end there is nothing to read, even though
  // `place_` has a value.
  if (position_ != Position::kOnRecord) return base::Status(base::kNoCurrentRecord);
  const auto bytes = store::Bytes(At(place_));
  std::copy(bytes.begin(), bytes.end(), buffer.begin());
  return base::Status::Ok();
}

base::Status MemoryEngine::EndOfTable(bool& at_end) {
  RETURN_IF_ERROR(Ready());
  // An empty table counts as at its end from the moment it is opened, before any move. With
  // records, only the past-the-end state does.
  at_end = Count() == 0 || position_ == Position::kPastEnd;
  return base::Status::Ok();
}

base::Status MemoryEngine::BeforeFirst(bool& before_first) {
  RETURN_IF_ERROR(Ready());
  before_first = position_ == Position::kBeforeFirst;
  return base::Status::Ok();
}

// Gives out numbers from 0 in the order of binding. Binding the same name twice gives two numbers,
// each with its own text. Close forgets them all.
base::Status MemoryEngine::BindColumn(std::string_view name, int& column) {
  RETURN_IF_ERROR(Ready());
  const ColumnInfo* c = FindColumn(name);
  if (c == nullptr) {
    return base::Status(base::kInvalidColumn,
                        "no column " + std::string(name) + " was bound at the open");
  }
  // PeekColumn hands out raw characters, so integer columns are refused here.
  if (!c->text)
    return base::Status(base::kTypeMismatch, "column " + std::string(c->name) + " is no text");
  bound_.push_back(c->name);
  // After a reopen `peeked_` may be longer than `bound_`, since Close keeps it. A new text is
  // added only when none is left to use again.
  if (peeked_.size() < bound_.size()) peeked_.emplace_back();
  column = static_cast<int>(bound_.size() - 1);
  return base::Status::Ok();
}

// The view holds until the next move, index change, successful seek check or close, each of which
// calls Moved. Peeking at another column does not change it, as each has its own text.
base::Status MemoryEngine::PeekColumn(int column, std::string_view& text) {
  RETURN_IF_ERROR(Ready());
  if (column < 0 || static_cast<std::size_t>(column) >= bound_.size()) {
    return base::Status(base::kIllegalFunctionCall,
                        "peek_column: column " + std::to_string(column) + " was never bound");
  }
  if (position_ != Position::kOnRecord) return base::Status(base::kNoCurrentRecord);
  const ColumnInfo& c = *FindColumn(bound_[static_cast<std::size_t>(column)]);
  std::string& peeked = peeked_[static_cast<std::size_t>(column)];
  // Copies the full width, so padding at the end of the column is part of the text.
  peeked.assign(store::Bytes(At(place_)).data() + c.offset, c.width);
  text = peeked;
  return base::Status::Ok();
}

// One set of limits for the engine and the writer. Sizes are in bytes; a NUL is refused in a
// database name but not in a key. Callers that can do without a key, such as SeekNamed, pass true.
base::Status CheckNamedArguments(std::string_view database, std::string_view key,
                                 bool empty_key_allowed) {
  if (database.empty() || database.size() > 200 || database.find('\0') != std::string_view::npos) {
    return base::Status(base::kInvalidName, "a named database's name is 1 to 200 bytes");
  }
  if ((key.empty() && !empty_key_allowed) || key.size() > 511) {
    return base::Status(base::kTypeMismatch, "a key is 1 to 511 bytes");
  }
  return base::Status::Ok();
}

base::Status MemoryEngine::GetNamed(std::string_view database, std::string_view key,
                                    std::string_view& value, bool& found) {
  // Cleared before the checks, so a caller never sees an older answer after a failure. A missing
  // database or key is ok with `found` false.
  value = {};
  found = false;
  RETURN_IF_ERROR(Ready());
  RETURN_IF_ERROR(CheckNamedArguments(database, key, false));
  const auto db = named.find(database);
  if (db == named.end()) return base::Status::Ok();
  const auto entry = db->second.find(key);
  if (entry == db->second.end()) return base::Status::Ok();
  // A view of the stored value, not a copy, so it holds only until that entry is changed or
  // removed.
  value = entry->second;
  found = true;
  return base::Status::Ok();
}

base::Status MemoryEngine::SeekNamed(std::string_view database, std::string_view key, bool after,
                                     store::NamedEntry& entry, bool& found) {
  entry = {};
  found = false;
  RETURN_IF_ERROR(Ready());
  RETURN_IF_ERROR(CheckNamedArguments(database, key, true));
  const auto db = named.find(database);
  if (db == named.end()) return base::Status::Ok();
  // std::string compares as unsigned bytes, a shorter key first: the
  // engine's order.
  const auto at = after ? db->second.upper_bound(key) : db->second.lower_bound(key);
  if (at == db->second.end()) return base::Status::Ok();
  entry = {at->first, at->second};
  found = true;
  return base::Status::Ok();
}

base::Status MemoryNamedWriter::PutNamed(std::string_view database, std::string_view key,
                                         std::string_view value) {
  RETURN_IF_ERROR(CheckNamedArguments(database, key, false));
  // The first put creates the database. The writer changes the engine's own map at once, so the
  // engine's next read sees it, and it does not ask for an open table.
  auto& db = engine_.named[std::string(database)];
  db.insert_or_assign(std::string(key), std::string(value));
  return base::Status::Ok();
}

base::Status MemoryNamedWriter::DeleteNamed(std::string_view database, std::string_view key,
                                            bool& deleted) {
  deleted = false;
  RETURN_IF_ERROR(CheckNamedArguments(database, key, false));
  const auto db = engine_.named.find(database);
  if (db == engine_.named.end()) return base::Status::Ok();
  const auto entry = db->second.find(key);
  if (entry == db->second.end()) return base::Status::Ok();
  // Taking out the last entry leaves an empty database behind; DropNamed removes the database
  // itself.
  db->second.erase(entry);
  deleted = true;
  return base::Status::Ok();
}

base::Status MemoryNamedWriter::DropNamed(std::string_view database) {
  // There is no key to check, so an empty one is passed and allowed; only the name is tested.
  // Dropping a database that does not exist is ok.
  RETURN_IF_ERROR(CheckNamedArguments(database, {}, true));
  const auto db = engine_.named.find(database);
  if (db != engine_.named.end()) engine_.named.erase(db);
  return base::Status::Ok();
}

// Reads the same map that PutNamed writes, so a value is found right after it is put, whether or
// not the table is open.
base::Status MemoryNamedWriter::GetNamed(std::string_view database, std::string_view key,
                                         std::string_view& value, bool& found) {
  value = {};
  found = false;
  RETURN_IF_ERROR(CheckNamedArguments(database, key, false));
  const auto db = engine_.named.find(database);
  if (db == engine_.named.end()) return base::Status::Ok();
  const auto entry = db->second.find(key);
  if (entry == db->second.end()) return base::Status::Ok();
  value = entry->second;
  found = true;
  return base::Status::Ok();
}

void MemoryEngine::Close() {
  // Spoils the peeked texts before anything is reset, so views kept past the close do not pass for
  // current data.
  Moved();
  open_ = false;
  open_status_ = base::Status(base::kBadFileNameOrNumber, "the table is not open");
  index_ = nullptr;
  bound_.clear();
  // The spoiled texts stay, for the views handed out before the close; the
  // next open's binds use them again.
}

base::Status MemoryTextFile::Read(int64_t position, std::span<char> buffer) {
  // Positions count from 1, so 0 is refused too. This also keeps the subtraction below from going
  // negative.
  if (position < 1) {
    return base::Status(base::kBadRecordNumber, name_ + ": position " + std::to_string(position));
  }
  const auto from = static_cast<uint64_t>(position - 1);
  std::size_t copied = 0;
  if (from < bytes_.size()) {
    copied = std::min(buffer.size(), bytes_.size() - static_cast<std::size_t>(from));
    std::memcpy(buffer.data(), bytes_.data() + from, copied);
  }
  // The rest of the buffer is filled with zeros and the read is still ok. With 10 bytes, a read of
  // 5 at position 8 copies 3 and adds 2 zeros; past the end all are zeros. Length tells the real
  // end.
  std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(copied), buffer.end(), '\0');
  return base::Status::Ok();
}

base::Status MemoryTextFile::Length(int64_t& length) {
  length = static_cast<int64_t>(bytes_.size());
  return base::Status::Ok();
}

base::Status MemoryTextFile::View(std::string_view& bytes) {
  // A view of the file's own bytes, good only while this object lives.
  bytes = bytes_;
  return base::Status::Ok();
}

MemoryStore MemoryStoreOf(const std::vector<FixtureArticle>& articles) {
  std::vector<ArticleRecord> records;
  std::string text;
  for (const FixtureArticle& a : articles) {
    // The start is the text's size before this body is added, plus 1, to match Read's counting.
    // Bodies of 100 and 50 bytes get START 1 and 101, LENGTH 100 and 50.
    records.push_back(store::MakeRecord(a.num, a.title, a.product, a.ver, a.os,
                                        static_cast<int32_t>(text.size() + 1),
                                        static_cast<int32_t>(a.body.size())));
    text += a.body;
  }
  return {std::make_unique<MemoryEngine>(std::move(records)),
          std::make_unique<MemoryTextFile>(std::move(text))};
}

std::string_view EngineOpName(EngineOp op) {
  // Indexed by the operation's number, so the names must stand in the enum's order, and a new
  // operation needs its name at the same place.
  static constexpr std::string_view kNames[kEngineOps] = {
      "OpenTable",   "SelectIndex", "MoveFirst",  "MoveNext",    "MovePrevious", "SeekEqual",
      "SeekGreater", "Retrieve",    "EndOfTable", "BeforeFirst", "BindColumn",   "PeekColumn",
      "GetNamed",    "SeekNamed",
  };
  return kNames[static_cast<std::size_t>(op)];
}

std::string_view TextOpName(TextOp op) {
  static constexpr std::string_view kNames[kTextOps] = {"Read", "Length", "View"};
  return kNames[static_cast<std::size_t>(op)];
}

base::Status FaultyEngine::OpenTable(const std::string& database, std::string_view table,
                                     std::span<const uint8_t> description) {
  // Each call asks Due first; an error returns at once and the inner engine is not reached, so its
  // cursor and bindings stay as they were.
  RETURN_IF_ERROR(Due(EngineOp::kOpenTable));
  return inner_->OpenTable(database, table, description);
}
base::Status FaultyEngine::SelectIndex(std::string_view index) {
  RETURN_IF_ERROR(Due(EngineOp::kSelectIndex));
  return inner_->SelectIndex(index);
}
base::Status FaultyEngine::MoveFirst() {
  RETURN_IF_ERROR(Due(EngineOp::kMoveFirst));
  return inner_->MoveFirst();
}
base::Status FaultyEngine::MoveNext() {
  RETURN_IF_ERROR(Due(EngineOp::kMoveNext));
  return inner_->MoveNext();
}
base::Status FaultyEngine::MovePrevious() {
  RETURN_IF_ERROR(Due(EngineOp::kMovePrevious));
  return inner_->MovePrevious();
}
base::Status FaultyEngine::SeekEqual(std::string_view key) {
  RETURN_IF_ERROR(Due(EngineOp::kSeekEqual));
  return inner_->SeekEqual(key);
}
base::Status FaultyEngine::SeekGreater(int32_t key) {
  RETURN_IF_ERROR(Due(EngineOp::kSeekGreater));
  return inner_->SeekGreater(key);
}
base::Status FaultyEngine::Retrieve(std::span<char> buffer) {
  RETURN_IF_ERROR(Due(EngineOp::kRetrieve));
  return inner_->Retrieve(buffer);
}
base::Status FaultyEngine::EndOfTable(bool& at_end) {
  RETURN_IF_ERROR(Due(EngineOp::kEndOfTable));
  return inner_->EndOfTable(at_end);
}
base::Status FaultyEngine::BeforeFirst(bool& before_first) {
  RETURN_IF_ERROR(Due(EngineOp::kBeforeFirst));
  return inner_->BeforeFirst(before_first);
}
base::Status FaultyEngine::BindColumn(std::string_view name, int& column) {
  RETURN_IF_ERROR(Due(EngineOp::kBindColumn));
  return inner_->BindColumn(name, column);
}
base::Status FaultyEngine::PeekColumn(int column, std::string_view& text) {
  RETURN_IF_ERROR(Due(EngineOp::kPeekColumn));
  return inner_->PeekColumn(column, text);
}

base::Status FaultyEngine::GetNamed(std::string_view database, std::string_view key,
                                    std::string_view& value, bool& found) {
  // Cleared here as well, because an injected failure returns before the inner engine could do it.
  value = {};
  found = false;
  RETURN_IF_ERROR(Due(EngineOp::kGetNamed));
  return inner_->GetNamed(database, key, value, found);
}
base::Status FaultyEngine::SeekNamed(std::string_view database, std::string_view key, bool after,
                                     store::NamedEntry& entry, bool& found) {
  entry = {};
  found = false;
  RETURN_IF_ERROR(Due(EngineOp::kSeekNamed));
  return inner_->SeekNamed(database, key, after, entry, found);
}

base::Status FaultyTextFile::Read(int64_t position, std::span<char> buffer) {
  // Same order as in FaultyEngine: on an injected failure the buffer is left untouched.
  RETURN_IF_ERROR(Next(TextOp::kRead, TextOpName(TextOp::kRead)));
  return inner_->Read(position, buffer);
}
base::Status FaultyTextFile::Length(int64_t& length) {
  RETURN_IF_ERROR(Next(TextOp::kLength, TextOpName(TextOp::kLength)));
  return inner_->Length(length);
}
base::Status FaultyTextFile::View(std::string_view& bytes) {
  RETURN_IF_ERROR(Next(TextOp::kView, TextOpName(TextOp::kView)));
  return inner_->View(bytes);
}

// The clock is a fixed number, so tests do not depend on the time of the run. `now_ns` is set
// before the body, which uses it.
FakeArticleStoreSource::FakeArticleStoreSource(std::vector<FixtureArticle> articles_in)
    : articles(std::move(articles_in)), now_ns(int64_t{1'800'000'000} * 1'000'000'000) {
  constexpr int64_t kHourNs = int64_t{3600} * 1'000'000'000;
  // The times in both looks lie one hour before `now_ns`: 1,799,996,400 seconds against
  // 1,800,000,000.
  look.table = {true, 1, 11, 8192, now_ns - kHourNs, now_ns - kHourNs};
  look.text = {true, 1, 12, 4096, now_ns - kHourNs, now_ns - kHourNs};
}

base::Status FakeArticleStoreSource::OpenText(std::unique_ptr<store::TextFile>& text) {
  // Counted before the failure check, so failed opens are included. `text_failure` stays set and
  // fails each open until the test clears it.
  ++text_opens;
  if (text_failure != 0) return base::Status(text_failure, "injected into OpenText");
  // Built anew from `articles` each time, so a change made between two opens shows in the second.
  // The engine half is thrown away.
  text = std::move(MemoryStoreOf(articles).text);
  return base::Status::Ok();
}

base::Status FakeArticleStoreSource::OpenTable(std::unique_ptr<store::Engine>& table) {
  ++table_opens;
  // Runs before the store is built, so a hook that changes `articles` decides what this open gets.
  if (during_open) during_open();
  auto engine = std::make_unique<FaultyEngine>(std::move(MemoryStoreOf(articles).table));
  // Planted on the new engine's first OpenTable, so the failure comes out of the engine's own open
  // and not from this method.
  if (table_failure != 0) engine->FailNth(EngineOp::kOpenTable, 1, table_failure);
  // Handed over before the open, so the caller has the engine even when the open then fails.
  table = std::move(engine);
  return store::OpenArticleTable(*table, "");
}

}  // namespace testing_support
