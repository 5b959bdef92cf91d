// The reader's side of the named databases (isam/named_reader.h): what a user of
// the engine keeps beside the table, read in place from the map under the
// same checks and guard as the table's own pages.

#include "isam/named_reader.h"

#include <lmdb.h>

#include <cstring>
#include <string>
#include <string_view>

#include "isam/failure.h"
#include "isam/format.h"
#include "isam/table.h"

namespace torvisam {
namespace {

// The flags every named database of this engine has: keys compared as
// bytes, one value a key. Others can only come from damage, and would have
// LMDB read its pages another way.
constexpr unsigned kForeignFlags =
    MDB_REVERSEKEY | MDB_DUPSORT | MDB_INTEGERKEY | MDB_DUPFIXED | MDB_INTEGERDUP | MDB_REVERSEDUP;

// The handle of the user's database `file_name` in `t`, 0 when the file
// holds none; looked up once a table.
int OpenNamed(TorvIsamTable& t, const std::string& file_name, MDB_dbi& dbi) {
  if (const auto known = t.named.find(file_name); known != t.named.end()) {
    dbi = known->second;
    return kOk;
  }
  int rc = 0;
  unsigned flags = 0;
  dbi = 0;
  if (!t.Read([&] {
        rc = mdb_dbi_open(t.txn, file_name.c_str(), 0, &dbi);
        if (rc == 0) rc = mdb_dbi_flags(t.txn, dbi, &flags);
      })) {
    return t.Faulted();
  }
  if (rc == MDB_NOTFOUND) {
    dbi = 0;
  } else if (rc != 0) {
    return t.ReadFailed(rc, file_name);
  } else if ((flags & kForeignFlags) != 0) {
    return t.Damaged(file_name + " has the flags " + std::to_string(flags) +
                     " of another kind of database");
  }
  t.named.emplace(file_name, dbi);
  return kOk;
}

// LMDB's order of keys: bytes as unsigned, a shorter key first.
int CompareKeys(const MDB_val& a, std::string_view b) {
  const size_t common = std::min(a.mv_size, b.size());
  const int c = common == 0 ? 0 : std::memcmp(a.mv_data, b.data(), common);
  if (c != 0) return c;
  return a.mv_size < b.size() ? -1 : a.mv_size > b.size() ? 1 : 0;
}

// The checks every entry handed out passes: inside the file, and a key as
// long as a key can be.
int CheckEntry(TorvIsamTable& t, const std::string& file_name, const MDB_val& k, const MDB_val& v) {
  if (!t.InsideFile(k) || !t.InsideFile(v) || k.mv_size == 0 || k.mv_size > kMaxKeyLength) {
    return t.Damaged(file_name + " has an entry outside the file");
  }
  return kOk;
}

}  // namespace

int GetNamed(TorvIsamTable* t, const char* database, const void* key, size_t key_length,
             const char** value, size_t* value_length, int* found) {
  last_error.clear();
  if (t == nullptr || (key == nullptr && key_length != 0) || value == nullptr ||
      value_length == nullptr || found == nullptr) {
    return Fail(kIllegalFunctionCall, "get_named: null argument");
  }
  *found = 0;
  *value = nullptr;
  *value_length = 0;
  if (t->damaged) return t->StillDamaged();
  std::string file_name;
  if (const int code = NamedDatabase(database, true, key_length, file_name); code != kOk)
    return code;
  MDB_dbi dbi = 0;
  if (const int code = OpenNamed(*t, file_name, dbi); code != kOk || dbi == 0) return code;
  MDB_val k = Val(key, key_length);
  MDB_val v{0, nullptr};
  int rc = 0;
  if (!t->Read([&] { rc = mdb_get(t->txn, dbi, &k, &v); })) return t->Faulted();
  if (rc == MDB_NOTFOUND) return kOk;
  if (rc != 0) return t->ReadFailed(rc, file_name);
  if (!t->InsideFile(v)) return t->Damaged(file_name + " has a value outside the file");
  *value = static_cast<const char*>(v.mv_data);
  *value_length = v.mv_size;
  *found = 1;
  return kOk;
}

int SeekNamed(TorvIsamTable* t, const char* database, const void* key, size_t key_length, int after,
              const char** key_out, size_t* key_out_length, const char** value_out,
              size_t* value_out_length, int* found) {
  last_error.clear();
  if (t == nullptr || (key == nullptr && key_length != 0) || key_out == nullptr ||
      key_out_length == nullptr || value_out == nullptr || value_out_length == nullptr ||
      found == nullptr) {
    return Fail(kIllegalFunctionCall, "seek_named: null argument");
  }
  *found = 0;
  *key_out = *value_out = nullptr;
  *key_out_length = *value_out_length = 0;
  if (t->damaged) return t->StillDamaged();
  std::string file_name;
  if (const int code = NamedDatabase(database, false, 0, file_name); code != kOk) return code;
  if (key_length > kMaxKeyLength) return Fail(kTypeMismatch, "a key longer than any key");
  MDB_dbi dbi = 0;
  if (const int code = OpenNamed(*t, file_name, dbi); code != kOk || dbi == 0) return code;
  const std::string_view asked(static_cast<const char*>(key), key_length);
  MDB_val k{0, nullptr};
  MDB_val v{0, nullptr};
  int rc = 0;
  const bool from_start = key_length == 0;
  if (!t->Read([&] {
        if (t->named_cursor == nullptr || t->named_at != dbi) {
          t->named_last = nullptr;
          if (t->named_cursor != nullptr) mdb_cursor_close(t->named_cursor);
          t->named_cursor = nullptr;
          rc = mdb_cursor_open(t->txn, dbi, &t->named_cursor);
          if (rc != 0) return;
          t->named_at = dbi;
        }
        if (after != 0 && !from_start && asked.data() == t->named_last &&
            asked.size() == t->named_last_length) {
          rc = mdb_cursor_get(t->named_cursor, &k, &v, MDB_NEXT);
          return;
        }
        k = from_start ? MDB_val{0, nullptr} : Val(asked.data(), asked.size());
        rc = mdb_cursor_get(t->named_cursor, &k, &v, from_start ? MDB_FIRST : MDB_SET_RANGE);
        // A key outside the file is not compared here: CheckEntry below
        // refuses it.
        if (rc == 0 && after != 0 && !from_start && t->InsideFile(k) &&
            CompareKeys(k, asked) == 0) {
          rc = mdb_cursor_get(t->named_cursor, &k, &v, MDB_NEXT);
        }
      })) {
    return t->Faulted();
  }
  t->named_last = nullptr;
  if (rc == MDB_NOTFOUND) return kOk;
  if (rc != 0) return t->ReadFailed(rc, file_name);
  if (const int code = CheckEntry(*t, file_name, k, v); code != kOk) return code;
  // Each seek lands beyond what it was asked from, so a walk that seeks
  // after each key found ends even on pages that loop.
  const int order = CompareKeys(k, asked);
  if (order < 0 || (order == 0 && after != 0)) {
    return t->Damaged(file_name + " has its keys out of order");
  }
  t->named_last = k.mv_data;
  t->named_last_length = k.mv_size;
  *key_out = static_cast<const char*>(k.mv_data);
  *key_out_length = k.mv_size;
  *value_out = static_cast<const char*>(v.mv_data);
  *value_out_length = v.mv_size;
  *found = 1;
  return kOk;
}

int SeekNamedRun(TorvIsamTable* t, const char* database, const void* key, size_t key_length,
                 int after, size_t capacity, const char** keys, size_t* key_lengths,
                 const char** values, size_t* value_lengths, size_t* count) {
  last_error.clear();
  if (count == nullptr || keys == nullptr || key_lengths == nullptr || values == nullptr ||
      value_lengths == nullptr || capacity == 0) {
    return Fail(kIllegalFunctionCall, "seek_named_run: null argument or no room");
  }
  *count = 0;
  // The first entry as a seek finds it, with every check of one; it leaves
  // the cursor on that entry.
  int found = 0;
  if (const int code = SeekNamed(t, database, key, key_length, after, &keys[0], &key_lengths[0],
                                 &values[0], &value_lengths[0], &found);
      code != kOk || found == 0) {
    return code;
  }
  // The others are the steps a walk's seeks would make, in one guarded
  // region; each is checked afterwards as a seek checks what it hands out.
  // Whatever comes first, in the walk's order, is what fails the call: an
  // entry's damage, or the fault or failure that cut the steps short. The
  // entries before it are handed out.
  size_t got = 1;
  int rc = 0;
  const bool ran = t->Read([&] {
    MDB_val k{0, nullptr};
    MDB_val v{0, nullptr};
    while (got < capacity) {
      rc = mdb_cursor_get(t->named_cursor, &k, &v, MDB_NEXT);
      if (rc != 0) return;
      keys[got] = static_cast<const char*>(k.mv_data);
      key_lengths[got] = k.mv_size;
      values[got] = static_cast<const char*>(v.mv_data);
      value_lengths[got] = v.mv_size;
      ++got;
    }
  });
  t->named_last = nullptr;
  std::string file_name;
  if (const int code = NamedDatabase(database, false, 0, file_name); code != kOk) return code;
  for (size_t i = 1; i < got; ++i) {
    const MDB_val k{key_lengths[i], const_cast<char*>(keys[i])};
    const MDB_val v{value_lengths[i], const_cast<char*>(values[i])};
    int code = CheckEntry(*t, file_name, k, v);
    if (code == kOk && CompareKeys(k, std::string_view(keys[i - 1], key_lengths[i - 1])) <= 0) {
      code = t->Damaged(file_name + " has its keys out of order");
    }
    if (code != kOk) {
      *count = i;
      return code;
    }
  }
  *count = got;
  if (!ran) return t->Faulted();
  if (rc != 0 && rc != MDB_NOTFOUND) return t->ReadFailed(rc, file_name);
  // The cursor stands on the last one unless the database ended: a seek
  // after it steps on from there.
  if (got == capacity) {
    t->named_last = keys[got - 1];
    t->named_last_length = key_lengths[got - 1];
  }
  return kOk;
}

}  // namespace torvisam
