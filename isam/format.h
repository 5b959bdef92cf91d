// The record and key format of a TORVISAM database, shared by its reader
// and its writer: record descriptions, columns, index keys and the names of
// the named databases in the file.
//
// File layout (one LMDB environment, MDB_NOSUBDIR, named databases):
//   "meta"              "table:" NAME          -> the table's description
//                       "index:" TABLE ":" IDX -> its columns, "A,B,C"
//                       "text:" TABLE          -> the text file it belongs
//                                                 to: length:u64le
//                                                 fingerprint:u64le
//   "named:" NAME       key -> value: what a user keeps beyond the table
//   "rec:" TABLE        id:u64be               -> the record (stored order)
//   "idx:" TABLE ":" IDX  key id:u64be         -> empty, or the record's
//                                                 other columns
// A record's id is its insertion number from 1. An index key is its
// columns in turn, text as stored and integers big-endian with the sign bit
// flipped, so LMDB's byte order is the index order; the id at the end
// keeps equal keys in insertion order and every key unique.
//
// An index whose order is not insertion order keeps, as the value of each
// entry, the record's columns that are not in the key, in stored order: a
// walk along it then reads its own pages one after the other and never
// jumps about the records. An index in insertion order (values empty)
// reads the records along with it, which is just as sequential. Retrieve
// tells the two apart by the value's length.
#pragma once

#include <lmdb.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace torvisam {

// The id at the end of every index key, and the key of every record.
inline constexpr size_t kIdLength = 8;
// The named database of table and index descriptions.
inline constexpr const char* kMetaDatabase = "meta";

struct Column {
  std::string name;
  uint8_t type = 0;
  uint16_t width = 0;
  size_t offset = 0;
};

// Column names compare with ASCII case ignored.
bool SameName(std::string_view a, std::string_view b);

// Parses a record description into `columns`, which get their offsets in
// order. 0, or kInvalidColumn / kInvalidName with last_error set.
int ParseDescription(const uint8_t* bytes, size_t length, std::vector<Column>& columns);

// The length of a record of `columns`: the end of the last.
inline size_t RecordLength(const std::vector<Column>& columns) {
  return columns.empty() ? 0 : columns.back().offset + columns.back().width;
}

// The column named `name` (ASCII case ignored), or nullptr.
const Column* FindColumn(const std::vector<Column>& columns, std::string_view name);

inline void PutBigEndian(uint64_t v, char* out) {
  for (int i = 7; i >= 0; --i) {
    out[i] = static_cast<char>(v & 0xFF);
    v >>= 8;
  }
}

inline uint64_t GetBigEndian(const char* in) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | static_cast<uint8_t>(in[i]);
  return v;
}

// Integers sort as signed numbers under byte order: big-endian, sign flipped.
inline void PutOrderedInt(int32_t v, char* out) {
  uint32_t u = static_cast<uint32_t>(v) ^ 0x80000000u;
  out[0] = static_cast<char>(u >> 24);
  out[1] = static_cast<char>(u >> 16);
  out[2] = static_cast<char>(u >> 8);
  out[3] = static_cast<char>(u);
}

inline int32_t GetInt(const char* record, const Column& c) {
  int32_t v;
  std::memcpy(&v, record + c.offset, sizeof v);  // little-endian on every target we build for
  return v;
}

// The key columns of an index, in stored-record terms, and the columns a
// covering entry's value holds: the stored ones not in the key.
struct IndexDef {
  std::vector<Column> columns;  // offsets are those of the stored record
  size_t key_length = 0;        // without the id
  std::vector<Column> rest;     // in stored order
  size_t rest_length = 0;
};

// Parses the comma-separated column names `list` of an index over `table`.
// 0, or kInvalidColumn with last_error set.
int ParseIndexColumns(std::string_view list, const std::vector<Column>& table, IndexDef& def);

// Writes the index key of `record` (id `id`) under `def` to `out`, which has
// room for def.key_length + kIdLength bytes.
void BuildKey(const IndexDef& def, const char* record, uint64_t id, char* out);

// The columns of `record` that are not in the key of `def`, back to back.
void BuildRest(const IndexDef& def, const char* record, char* out);

// The value of a "text:" key: which text file a table's records point
// into. The engine stores it for its user and never looks inside the file.
inline constexpr size_t kTextBindingLength = 16;

inline void PutLittleEndian(uint64_t v, char* out) {
  for (int i = 0; i < 8; ++i) {
    out[i] = static_cast<char>(v & 0xFF);
    v >>= 8;
  }
}

inline uint64_t GetLittleEndian(const char* in) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(in[i]);
  return v;
}

// Keys in the meta database, and names of the named databases.
std::string TableKey(std::string_view table);
std::string TextKey(std::string_view table);
std::string IndexKey(std::string_view table, std::string_view index);
std::string RecordsName(std::string_view table);
std::string IndexName(std::string_view table, std::string_view index);

// The named databases a user of the engine keeps besides the table's:
// "named:" NAME, so no name a user picks meets the table's own.
inline constexpr size_t kMaxNamedLength = 200;
inline constexpr size_t kMaxKeyLength = 511;  // LMDB's
// The file's name of the user's database `name`, after checking `name`
// (1 to kMaxNamedLength bytes) and, with `check_key`, a key of
// `key_length` bytes (1 to kMaxKeyLength). 0, or kInvalidName /
// kTypeMismatch with last_error set.
int NamedDatabase(const char* name, bool check_key, size_t key_length, std::string& file_name);

inline MDB_val Val(const void* data, size_t size) { return MDB_val{size, const_cast<void*>(data)}; }
inline MDB_val Val(const std::string& s) { return Val(s.data(), s.size()); }

}  // namespace torvisam
