// The reader's cursors over an open table (isam/table.h): index
// selection, moves and seeks, retrieve and peek, and the walk that tests a
// column inside the engine. Every step hands back only entries inside the
// file, under the guard.

#include <lmdb.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "isam/failure.h"
#include "isam/format.h"
#include "isam/guard.h"
#include "isam/reader.h"
#include "isam/table.h"

namespace torvisam {

int SelectIndex(TorvIsamTable* t, const char* index) {
  last_error.clear();
  if (t == nullptr || index == nullptr)
    return Fail(kIllegalFunctionCall, "select_index: null argument");
  if (t->damaged) return t->StillDamaged();
  const std::string name(index);
  const std::string key = IndexKey(t->table, index);
  MDB_val k = Val(key);
  MDB_val v;
  int rc = 0;
  if (!t->Read([&] { rc = mdb_get(t->txn, t->meta, &k, &v); })) return t->Faulted();
  if (rc == MDB_NOTFOUND)
    return Fail(kIndexNotFound, "table " + t->table + " has no index " + name);
  if (rc != 0) return t->ReadFailed(rc, name);
  if (!t->InsideFile(v))
    return t->Damaged("the columns of index " + name + " lie outside the file");
  IndexDef def;
  int code = ParseIndexColumns(std::string_view(static_cast<const char*>(v.mv_data), v.mv_size),
                               t->stored, def);
  if (code != kOk) return t->Damaged("index " + name + ": " + last_error);
  const std::string data = IndexName(t->table, index);
  MDB_dbi dbi = 0;
  if (!t->Read([&] { rc = mdb_dbi_open(t->txn, data.c_str(), 0, &dbi); })) return t->Faulted();
  if (rc == MDB_NOTFOUND) return t->Damaged("index " + name + " has no data");
  if (rc != 0) return t->ReadFailed(rc, name);
  code = t->SetCursor(dbi, name);
  if (code != kOk) return code;
  t->PlanAssembly(def);
  t->index = std::move(def);
  t->indexed = true;
  for (TorvIsamTable::Peek& p : t->peeks) t->Locate(p);
  return kOk;
}

namespace {
using Position = TorvIsamTable::Position;
}  // namespace

int MoveFirst(TorvIsamTable* t) {
  if (t == nullptr) return Fail(kIllegalFunctionCall, "move_first: no table");
  if (t->damaged) return t->StillDamaged();
  return t->Step(MDB_FIRST, Position::kOnRecord, Position::kPastEnd);
}

int MoveNext(TorvIsamTable* t) {
  if (t == nullptr) return Fail(kIllegalFunctionCall, "move_next: no table");
  if (t->damaged) return t->StillDamaged();
  switch (t->position) {
    case Position::kBeforeFirst:
      return t->Step(MDB_FIRST, Position::kOnRecord, Position::kPastEnd);
    case Position::kOnRecord:
      return t->Step(MDB_NEXT, Position::kOnRecord, Position::kPastEnd);
    case Position::kGap:
      t->position = Position::kOnRecord;
      return kOk;  // the cursor waits on it
    case Position::kPastEnd:
      return kOk;
  }
  return kOk;
}

int MovePrevious(TorvIsamTable* t) {
  if (t == nullptr) return Fail(kIllegalFunctionCall, "move_previous: no table");
  if (t->damaged) return t->StillDamaged();
  switch (t->position) {
    case Position::kBeforeFirst:
      return kOk;
    case Position::kOnRecord:
    case Position::kGap:
      return t->Step(MDB_PREV, Position::kOnRecord, Position::kBeforeFirst);
    case Position::kPastEnd:
      return t->Step(MDB_LAST, Position::kOnRecord, Position::kBeforeFirst);
  }
  return kOk;
}

int SeekEqual(TorvIsamTable* t, const char* key, size_t key_length) {
  if (t == nullptr || (key == nullptr && key_length != 0)) {
    return Fail(kIllegalFunctionCall, "seek_equal: null argument");
  }
  if (t->damaged) return t->StillDamaged();
  if (!t->indexed) return Fail(kIndexNotFound, "seek without a selected index");
  const Column& first = t->index.columns.front();
  if (first.type != TORVISAM_TEXT)
    return Fail(kTypeMismatch, "seek_equal on the integer column " + first.name);
  if (key_length > first.width) {
    return Fail(kTypeMismatch, "key of " + std::to_string(key_length) +
                                   " characters for the column " + first.name + " of " +
                                   std::to_string(first.width));
  }
  std::string prefix(first.width, ' ');
  if (key_length != 0) std::memcpy(prefix.data(), key, key_length);
  MDB_val k = Val(prefix);
  int code = t->Step(MDB_SET_RANGE, Position::kOnRecord, Position::kPastEnd, &k);
  if (code != kOk) return code;
  if (t->position == Position::kOnRecord &&
      (k.mv_size < prefix.size() || std::memcmp(k.mv_data, prefix.data(), prefix.size()) != 0)) {
    t->position = Position::kGap;
  }
  return kOk;
}

int SeekGreater(TorvIsamTable* t, int32_t key) {
  if (t == nullptr) return Fail(kIllegalFunctionCall, "seek_greater: no table");
  if (t->damaged) return t->StillDamaged();
  if (!t->indexed) return Fail(kIndexNotFound, "seek without a selected index");
  const Column& first = t->index.columns.front();
  if (first.type != TORVISAM_INT32)
    return Fail(kTypeMismatch, "seek_greater on the text column " + first.name);
  if (key == std::numeric_limits<int32_t>::max()) {
    t->position = Position::kPastEnd;
    return kOk;
  }
  char bound[4];
  PutOrderedInt(key + 1, bound);
  MDB_val k = Val(bound, sizeof bound);
  return t->Step(MDB_SET_RANGE, Position::kOnRecord, Position::kPastEnd, &k);
}

namespace {

// Where the current record lies, with the checks both retrieve and peek
// make: `record` is set to a whole stored record (the table's own, or the
// one an index entry names), or left null for an index entry that carries
// the rest of the record itself: `key` and `rest` are then that entry's two
// halves. A length that is not the table's is damage.
int LocateCurrent(TorvIsamTable* t, const char*& record, const char*& key, const char*& rest) {
  record = nullptr;
  if (!t->indexed) {
    if (t->current_value.mv_size != t->stored_length) {
      return t->Damaged("a record of " + t->table + " has the wrong length");
    }
    record = static_cast<const char*>(t->current_value.mv_data);
    return kOk;
  }
  const MDB_val& k = t->current_key;
  const MDB_val& v = t->current_value;
  if (k.mv_size != t->index.key_length + kIdLength) {
    return t->Damaged("an entry of " + t->walking + " has a key of the wrong length");
  }
  key = static_cast<const char*>(k.mv_data);
  if (v.mv_size == 0) return t->FetchRecord(GetBigEndian(key + t->index.key_length), record);
  if (v.mv_size != t->index.rest_length) {
    return t->Damaged("an entry of " + t->walking + " has the wrong length");
  }
  rest = static_cast<const char*>(v.mv_data);
  return kOk;
}

}  // namespace

int Retrieve(TorvIsamTable* t, void* buffer, size_t length) {
  if (t == nullptr) return Fail(kIllegalFunctionCall, "retrieve: no table");
  if (t->damaged) return t->StillDamaged();
  if (length != t->caller_length) {
    return Fail(kTypeMismatch, "buffer of " + std::to_string(length) + " bytes for records of " +
                                   std::to_string(t->caller_length));
  }
  if (buffer == nullptr) return Fail(kIllegalFunctionCall, "retrieve: no buffer");
  if (t->position != Position::kOnRecord) return Fail(kNoCurrentRecord, "");
  const char* record = nullptr;
  const char* key = nullptr;
  const char* rest = nullptr;
  if (const int code = LocateCurrent(t, record, key, rest); code != kOk) return code;
  if (record == nullptr) {
    if (t->identity) {
      t->Assemble(key, rest, static_cast<char*>(buffer));
      return kOk;
    }
    t->Assemble(key, rest, t->assembled.data());
    record = t->assembled.data();
  }
  if (t->identity) {
    std::memcpy(buffer, record, length);
  } else {
    for (const auto& b : t->bindings)
      std::memcpy(static_cast<char*>(buffer) + b.to, record + b.from, b.width);
  }
  return kOk;
}

// The retrieve and the step of retrieve and move_next, record after
// record, with no return to the caller between two.
int RetrieveRun(TorvIsamTable* t, void* buffer, size_t length, size_t count, size_t* copied) {
  if (t == nullptr || buffer == nullptr || copied == nullptr || count == 0) {
    return Fail(kIllegalFunctionCall, "retrieve_run: null argument or no records to copy");
  }
  *copied = 0;
  if (t->damaged) return t->StillDamaged();
  if (length != t->caller_length) {
    return Fail(kTypeMismatch, "buffer of " + std::to_string(length) +
                                   " bytes a record for records of " +
                                   std::to_string(t->caller_length));
  }
  if (t->position == Position::kPastEnd || t->empty) return kOk;
  if (t->position != Position::kOnRecord) return Fail(kNoCurrentRecord, "");
  char* out = static_cast<char*>(buffer);
  size_t done = 0;
  int code = kOk;
  for (;;) {
    code = Retrieve(t, out, length);
    if (code != kOk) break;
    ++done;
    out += length;
    code = t->Step(MDB_NEXT, Position::kOnRecord, Position::kPastEnd);  // from a record
    if (code != kOk || t->position == Position::kPastEnd || done == count) break;
  }
  *copied = done;
  return code;
}

int EndOfTable(TorvIsamTable* t, int* at_end) {
  if (t == nullptr || at_end == nullptr)
    return Fail(kIllegalFunctionCall, "end_of_table: null argument");
  if (t->damaged) return t->StillDamaged();
  *at_end = (t->empty || t->position == Position::kPastEnd) ? 1 : 0;
  return kOk;
}

int BeforeFirst(TorvIsamTable* t, int* before_first) {
  if (t == nullptr || before_first == nullptr)
    return Fail(kIllegalFunctionCall, "before_first: null argument");
  if (t->damaged) return t->StillDamaged();
  *before_first = t->position == Position::kBeforeFirst ? 1 : 0;
  return kOk;
}

int BindColumn(TorvIsamTable* t, const char* column, int* column_out) {
  last_error.clear();
  if (t == nullptr || column == nullptr || column_out == nullptr) {
    return Fail(kIllegalFunctionCall, "bind_column: null argument");
  }
  if (t->damaged) return t->StillDamaged();
  const Column* c = FindColumn(t->caller, column);
  if (c == nullptr)
    return Fail(kInvalidColumn, "no column " + std::string(column) + " was bound at the open");
  if (c->type != TORVISAM_TEXT) return Fail(kTypeMismatch, "column " + c->name + " is no text");
  const Column* s = FindColumn(t->stored, c->name);  // there since the open bound it
  TorvIsamTable::Peek p{s->offset, s->width, false, 0};
  if (t->indexed) t->Locate(p);
  t->peeks.push_back(p);
  *column_out = static_cast<int>(t->peeks.size() - 1);
  return kOk;
}

namespace {

// Reads what retrieve would copy the column from, with the same checks.
// Every case but a covering entry of the right length comes here, out of the
// way of the walk along ProductIdx.
__attribute__((noinline)) int PeekColumnSlowly(TorvIsamTable* t, int column, const char** data,
                                               size_t* length) {
  if (t == nullptr || data == nullptr || length == nullptr) {
    return Fail(kIllegalFunctionCall, "peek_column: null argument");
  }
  if (t->damaged) return t->StillDamaged();
  if (column < 0 || static_cast<size_t>(column) >= t->peeks.size()) {
    return Fail(kIllegalFunctionCall,
                "peek_column: column " + std::to_string(column) + " was never bound");
  }
  if (t->position != Position::kOnRecord) return Fail(kNoCurrentRecord, "");
  const TorvIsamTable::Peek& p = t->peeks[static_cast<size_t>(column)];
  const char* record = nullptr;
  const char* key = nullptr;
  const char* rest = nullptr;
  if (const int code = LocateCurrent(t, record, key, rest); code != kOk) return code;
  *data = record != nullptr ? record + p.stored_offset : (p.in_key ? key : rest) + p.entry_offset;
  *length = p.width;
  return kOk;
}

}  // namespace

// The one case a title search meets a million times, with nothing to save
// or set up on the way in.
int PeekColumn(TorvIsamTable* t, int column, const char** data, size_t* length) {
  if (t != nullptr && data != nullptr && length != nullptr && column >= 0 &&
      static_cast<size_t>(column) < t->peeks.size() && t->position == Position::kOnRecord &&
      t->indexed && t->current_value.mv_size != 0 &&
      t->current_value.mv_size == t->index.rest_length &&
      t->current_key.mv_size == t->index.key_length + kIdLength) [[likely]] {
    const TorvIsamTable::Peek& p = t->peeks[static_cast<size_t>(column)];
    *data = static_cast<const char*>(p.in_key ? t->current_key.mv_data : t->current_value.mv_data) +
            p.entry_offset;
    *length = p.width;
    return kOk;
  }
  return PeekColumnSlowly(t, column, data, length);
}

// A walk that tests each record where the table holds it: the same peek
// and move a caller would make, with no return to the caller between two
// records, so a search of a million titles pays one call, not three a title.
// Each step is guarded as every other (Step): the guard cannot take in the
// whole loop, since a jump out of it would skip the test's own frames, and
// the bytes the test reads were checked to lie inside the file.
int FindWhere(TorvIsamTable* t, int column,
              int (*test)(void* context, const char* data, size_t length), void* context,
              uint64_t budget, uint64_t* moved, int* found) {
  if (t == nullptr || test == nullptr || moved == nullptr || found == nullptr) {
    return Fail(kIllegalFunctionCall, "find_where: null argument");
  }
  *moved = 0;
  *found = 0;
  if (t->damaged) return t->StillDamaged();
  if (budget == 0) return Fail(kIllegalFunctionCall, "find_where: a budget of no records");
  if (column < 0 || static_cast<size_t>(column) >= t->peeks.size()) {
    return Fail(kIllegalFunctionCall,
                "find_where: column " + std::to_string(column) + " was never bound");
  }
  if (t->position == Position::kPastEnd || t->empty) return kOk;
  if (t->position != Position::kOnRecord) return Fail(kNoCurrentRecord, "");
  // What the walk along a covering index meets at every record, looked up
  // once: the test cannot change the table, so none of it moves meanwhile.
  const TorvIsamTable::Peek p = t->peeks[static_cast<size_t>(column)];
  const size_t covering_value = t->indexed ? t->index.rest_length : 0;  // 0: not a covering index
  const size_t covering_key = t->index.key_length + kIdLength;
  uint64_t tested = 0;
  int code = kOk;
  for (;;) {
    // The peek and the step of PeekColumn and MoveNext, in line for a
    // covering entry; the rest goes through them.
    const char* data = nullptr;
    size_t length = 0;
    if (covering_value != 0 && t->current_value.mv_size == covering_value &&
        t->current_key.mv_size == covering_key) [[likely]] {
      data =
          static_cast<const char*>(p.in_key ? t->current_key.mv_data : t->current_value.mv_data) +
          p.entry_offset;
      length = p.width;
    } else {
      code = PeekColumn(t, column, &data, &length);
      if (code != kOk) break;
    }
    ++tested;
    if (test(context, data, length) != 0) {
      *found = 1;
      break;
    }
    code =
        t->Step(MDB_NEXT, Position::kOnRecord, Position::kPastEnd);  // from a record, as MoveNext
    if (code != kOk || t->position == Position::kPastEnd || tested == budget) break;
  }
  *moved = tested;
  return code;
}

// FindWhere for a column of the selected index's key: an entry's key holds
// the text, so the record the entry names is left unread. The lengths are
// checked as a peek checks them; a walk of NUM along NumIdx reads the
// index's pages alone.
int FindWhereInKey(TorvIsamTable* t, int column,
                   int (*test)(void* context, const char* data, size_t length), void* context,
                   uint64_t budget, uint64_t* moved, int* found) {
  if (t == nullptr || test == nullptr || moved == nullptr || found == nullptr) {
    return Fail(kIllegalFunctionCall, "find_where_in_key: null argument");
  }
  *moved = 0;
  *found = 0;
  if (t->damaged) return t->StillDamaged();
  if (budget == 0) return Fail(kIllegalFunctionCall, "find_where_in_key: a budget of no records");
  if (column < 0 || static_cast<size_t>(column) >= t->peeks.size()) {
    return Fail(kIllegalFunctionCall,
                "find_where_in_key: column " + std::to_string(column) + " was never bound");
  }
  const TorvIsamTable::Peek p = t->peeks[static_cast<size_t>(column)];
  if (!t->indexed || !p.in_key) {
    return Fail(kIllegalFunctionCall,
                "find_where_in_key: column " + std::to_string(column) + " is not in the key");
  }
  if (t->position == Position::kPastEnd || t->empty) return kOk;
  if (t->position != Position::kOnRecord) return Fail(kNoCurrentRecord, "");
  const size_t key_length = t->index.key_length + kIdLength;
  const size_t rest_length = t->index.rest_length;  // 0: entries name their record
  uint64_t tested = 0;
  int code = kOk;
  for (;;) {
    if (t->current_key.mv_size != key_length) {
      code = t->Damaged("an entry of " + t->walking + " has a key of the wrong length");
      break;
    }
    if (t->current_value.mv_size != 0 && t->current_value.mv_size != rest_length) {
      code = t->Damaged("an entry of " + t->walking + " has the wrong length");
      break;
    }
    ++tested;
    if (test(context, static_cast<const char*>(t->current_key.mv_data) + p.entry_offset, p.width) !=
        0) {
      *found = 1;
      break;
    }
    code = t->Step(MDB_NEXT, Position::kOnRecord, Position::kPastEnd);  // from a record
    if (code != kOk || t->position == Position::kPastEnd || tested == budget) break;
  }
  *moved = tested;
  return code;
}

}  // namespace torvisam
