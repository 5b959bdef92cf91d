/*
 * Turns a packed description into columns with offsets, resolves an index's column list against
 * them, and lays out index entries from a record. ParseDescription's offsets are carried into the
 * IndexDef that ParseIndexColumns fills, and BuildKey and BuildRest copy by them, so the record
 * passed in must have the layout of the table the index was parsed against. The remaining
 * functions form the prefixed names that keep tables, indexes and named databases apart.
 */
#include "isam/format.h"

#include <algorithm>

#include "isam/failure.h"
#include "isam/torvisam.h"

namespace torvisam {

bool SameName(std::string_view a, std::string_view b) {
  // Folds ASCII letters only, whatever the locale; other bytes must match exactly.
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

int ParseDescription(const uint8_t* bytes, size_t length, std::vector<Column>& columns) {
  columns.clear();
  if (bytes == nullptr || length < 2) return Fail(kInvalidColumn, "record description too short");
  const size_t count = bytes[0] | (bytes[1] << 8);
  if (count == 0) return Fail(kInvalidColumn, "record description has no columns");
  size_t at = 2;
  size_t offset = 0;
  for (size_t i = 0; i < count; ++i) {
    Column c;
    if (at >= length) return Fail(kInvalidColumn, "record description ends early");
    c.type = bytes[at++];
    if (c.type == TORVISAM_TEXT) {
      if (at + 2 > length) return Fail(kInvalidColumn, "record description ends early");
      c.width = static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
      at += 2;
      if (c.width == 0) return Fail(kInvalidColumn, "text column of width 0");
    } else if (c.type == TORVISAM_INT32) {
      c.width = 4;
    } else {
      return Fail(kInvalidColumn, "unknown column type " + std::to_string(c.type));
    }
    // If the type or width was the last thing in the input, at equals length here, the search
    // covers no bytes and the column is refused.
    const void* nul = std::memchr(bytes + at, 0, length - at);
    if (nul == nullptr) return Fail(kInvalidColumn, "column name without its ending zero byte");
    c.name.assign(reinterpret_cast<const char*>(bytes + at),
                  static_cast<const uint8_t*>(nul) - (bytes + at));
    at += c.name.size() + 1;
    if (c.name.empty()) return Fail(kInvalidName, "empty column name");
    for (const Column& other : columns) {
      if (SameName(other.name, c.name)) return Fail(kInvalidName, "column " + c.name + " twice");
    }
    // Columns are packed without padding: text of 10, an int32 and text of 5 get offsets 0, 10 and
    // 14.
    c.offset = offset;
    offset += c.width;
    columns.push_back(std::move(c));
  }
  if (at != length) return Fail(kInvalidColumn, "bytes after the last column of the description");
  return kOk;
}

const Column* FindColumn(const std::vector<Column>& columns, std::string_view name) {
  for (const Column& c : columns) {
    if (SameName(c.name, name)) return &c;
  }
  return nullptr;
}

int ParseIndexColumns(std::string_view list, const std::vector<Column>& table, IndexDef& def) {
  def = IndexDef{};
  size_t start = 0;
  // With <=, an empty list or a trailing comma still yields an empty name, which matches no column
  // ParseDescription accepts. For "a,b", start goes 0, 2, 4 and the loop ends past size 3.
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string_view::npos) comma = list.size();
    std::string_view name = list.substr(start, comma - start);
    const Column* c = FindColumn(table, name);
    if (c == nullptr)
      return Fail(kInvalidColumn, "no column \"" + std::string(name) + "\" for the index");
    def.columns.push_back(*c);
    def.key_length += c->width;
    start = comma + 1;
  }
  if (def.columns.empty()) return Fail(kInvalidColumn, "index without columns");
  for (const Column& c : table) {
    // Offsets identify columns here, since widths are never 0 and no two columns of a table share
    // one.
    const bool in_key = std::any_of(def.columns.begin(), def.columns.end(),
                                    [&](const Column& k) { return k.offset == c.offset; });
    if (in_key) continue;
    def.rest.push_back(c);
    def.rest_length += c.width;
  }
  return kOk;
}

// `out` needs room for key_length bytes plus the id. Integers are rewritten in ordered form so
// that LMDB's bytewise comparison sorts them by value, which SeekGreater relies on. The id comes
// last, so it orders entries whose columns are equal, and LocateCurrent reads it back from there
// to fetch the record.
void BuildKey(const IndexDef& def, const char* record, uint64_t id, char* out) {
  for (const Column& c : def.columns) {
    if (c.type == TORVISAM_INT32) {
      PutOrderedInt(GetInt(record, c), out);
    } else {
      std::memcpy(out, record + c.offset, c.width);
    }
    out += c.width;
  }
  PutBigEndian(id, out);
}

// Integers keep their stored form here, unlike in the key, because the value takes no part in the
// ordering.
void BuildRest(const IndexDef& def, const char* record, char* out) {
  for (const Column& c : def.rest) {
    std::memcpy(out, record + c.offset, c.width);
    out += c.width;
  }
}

std::string TableKey(std::string_view table) { return "table:" + std::string(table); }
std::string TextKey(std::string_view table) { return "text:" + std::string(table); }
// SelectIndex looks this key up in the meta database to get the column list, then opens the
// database called IndexName for the entries. Neither folds case, unlike column names.
std::string IndexKey(std::string_view table, std::string_view index) {
  return "index:" + std::string(table) + ":" + std::string(index);
}
std::string RecordsName(std::string_view table) { return "rec:" + std::string(table); }
std::string IndexName(std::string_view table, std::string_view index) {
  return "idx:" + std::string(table) + ":" + std::string(index);
}

// key_length counts only when check_key is set, and file_name is left untouched on failure.
int NamedDatabase(const char* name, bool check_key, size_t key_length, std::string& file_name) {
  if (name == nullptr) return Fail(kInvalidName, "no name for a named database");
  const size_t length = std::strlen(name);
  if (length == 0 || length > kMaxNamedLength) {
    return Fail(kInvalidName, "a named database's name is 1 to " + std::to_string(kMaxNamedLength) +
                                  " bytes, not " + std::to_string(length));
  }
  if (check_key && (key_length == 0 || key_length > kMaxKeyLength)) {
    return Fail(kTypeMismatch, "a key of " + std::string(name) + " is 1 to " +
                                   std::to_string(kMaxKeyLength) + " bytes, not " +
                                   std::to_string(key_length));
  }
  file_name = "named:" + std::string(name, length);
  return kOk;
}

}  // namespace torvisam
