// What a reader holds: the open table of a TORVISAM database (the file
// format is in isam/format.h), shared by the open checks, the cursors and
// the named databases.
//
// A reader holds one read transaction and two cursors (the selected order,
// and the records an index entry names) for its whole life, so walking the
// table reads straight from the map; what a cursor stands on stays valid
// until the transaction ends, so it is kept rather than asked for again.
//
// A damaged file is met three ways: checks at the open (the meta pages,
// the file's length, the flags of each named database), checks on what a
// step hands back (inside the file, of the lengths the table's records
// have, no walk longer than its index), and the guard (isam/guard.h) around
// every LMDB call, for what LMDB trips over on a damaged page. Damage found
// after the open closes the table for good: every later call fails with
// kCollectionDamaged and the same words.
#pragma once

#include <lmdb.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "isam/failure.h"
#include "isam/format.h"
#include "isam/guard.h"
#include "isam/torvisam.h"

struct TorvIsamTable {
  enum class Position { kBeforeFirst, kOnRecord, kGap, kPastEnd };

  MDB_env* env = nullptr;
  MDB_txn* txn = nullptr;
  MDB_cursor* cursor = nullptr;
  MDB_dbi meta = 0;
  MDB_dbi records = 0;
  std::string path;
  std::string table;
  // The caller's description as the open was given it (open_sibling opens
  // with it again).
  std::string description;
  // Where the table's stored description lies in the file, and its bytes:
  // a sibling finds its own map by it.
  uintptr_t description_offset = 0;
  std::string stored_description;
  // The map, and the part of it the file fills: whatever a step hands back
  // must lie inside the file.
  torvisam::MapReach reach;
  uintptr_t file_end = 0;
  // A walk along one database in one direction never meets more entries
  // than the database holds; a damaged page can make LMDB go round in a
  // loop, and this is what stops it.
  uint64_t walk_limit = 0;
  uint64_t walk_left = 0;
  int walk_direction = 0;      // +1 next, -1 previous, 0 none since the last positioning
  uint64_t entries_bound = 0;  // the most entries the file's pages could hold
  uint64_t pages = 0;          // the pages in use, as the meta pages count them
  uint32_t page_size = 0;
  std::string walking;         // the name of the database walked, for the words
  // Set once damage was met after the open: the words every call repeats.
  bool damaged = false;
  std::string damage;
  std::vector<torvisam::Column> stored;
  // Where each of the caller's columns comes from in the stored record.
  struct Binding {
    size_t from;
    size_t to;
    size_t width;
  };
  std::vector<Binding> bindings;
  std::vector<torvisam::Column> caller;  // the caller's columns, at the caller's offsets
  bool identity = false;                 // the caller's layout is the stored one
  size_t stored_length = 0;
  size_t caller_length = 0;
  bool empty = true;

  bool indexed = false;  // an index is selected; else the records in insertion order
  torvisam::IndexDef index;
  // How the stored record comes back from a covering entry: pieces of the
  // key and of the value, at their stored offsets.
  struct Piece {
    bool from_key;
    bool ordered_int;  // an integer key column, to turn back into little-endian
    size_t from;
    size_t to;
    size_t width;
  };
  std::vector<Piece> assembly;
  std::vector<char> assembled;  // a stored record made from an entry

  Position position = Position::kBeforeFirst;
  MDB_val current_key{0, nullptr};  // what `cursor` stands on
  MDB_val current_value{0, nullptr};

  // The records an index entry names; walking an index in insertion order
  // steps it along instead of searching for each record.
  MDB_cursor* record_cursor = nullptr;
  uint64_t record_id = 0;  // where record_cursor stands; 0 nowhere
  MDB_val record_value{0, nullptr};

  // The text columns bind_column handed out, each with where it lies in an
  // entry of the selected index, so a peek costs no lookup.
  struct Peek {
    size_t stored_offset;
    size_t width;
    bool in_key;          // a column of the selected index's key
    size_t entry_offset;  // its offset in the key, or else in a covering value
  };
  std::vector<Peek> peeks;

  void Locate(Peek& p) const {
    p.in_key = false;
    p.entry_offset = 0;
    size_t at = 0;
    for (const torvisam::Column& c : index.columns) {
      if (c.offset == p.stored_offset) {
        p.in_key = true;
        p.entry_offset = at;
        return;
      }
      at += c.width;
    }
    at = 0;
    for (const torvisam::Column& c : index.rest) {
      if (c.offset == p.stored_offset) {
        p.entry_offset = at;
        return;
      }
      at += c.width;
    }
  }

  // The named databases looked up so far, each with its handle (0: not in
  // the file), and the one cursor seeks along them use (on named_at).
  std::map<std::string, MDB_dbi, std::less<>> named;
  MDB_cursor* named_cursor = nullptr;
  MDB_dbi named_at = 0;
  // The key the last seek handed out, where named_cursor stands: a walk
  // that seeks after it steps on instead of searching from the root.
  const void* named_last = nullptr;
  size_t named_last_length = 0;

  ~TorvIsamTable() { Release(); }

  void Release() {
    if (named_cursor) mdb_cursor_close(named_cursor);
    named_cursor = nullptr;
    if (record_cursor) mdb_cursor_close(record_cursor);
    if (cursor) mdb_cursor_close(cursor);
    if (txn) mdb_txn_abort(txn);
    if (env) {
      // Maps come and go under the lock the open finds its map under.
      std::lock_guard<std::mutex> lock(torvisam::MapsLock());
      mdb_env_close(env);
    }
    record_cursor = cursor = nullptr;
    txn = nullptr;
    env = nullptr;
  }

  // Closes the table for good after damage met by a read: every later call
  // fails with these words. The map stays until the close, since values of
  // named databases handed out earlier point into it.
  int Damaged(const std::string& why) {
    if (!damaged) {
      damaged = true;
      damage = path + ": " + why;
      position = Position::kBeforeFirst;
      current_key = current_value = record_value = MDB_val{0, nullptr};
      record_id = 0;
    }
    return torvisam::Fail(torvisam::kCollectionDamaged, damage);
  }
  int StillDamaged() const { return torvisam::Fail(torvisam::kCollectionDamaged, damage); }

  // An LMDB failure met by a read: the codes that mean a damaged page close
  // the table, anything else (an I/O error) is passed on.
  int ReadFailed(int rc, const std::string& what) {
    switch (rc) {
      case MDB_CORRUPTED:
      case MDB_PAGE_NOTFOUND:
      case MDB_CURSOR_FULL:
      case MDB_BAD_TXN:
      case MDB_INCOMPATIBLE:
      case MDB_INVALID:
      case MDB_BAD_VALSIZE:
        return Damaged(what + ": " + mdb_strerror(rc));
      default:
        return torvisam::FromLmdb(rc, what);
    }
  }

  // Runs LMDB calls under the guard (isam/guard.h): false when damage cut
  // them short. Only plain data lives in `call`, since a jump out of it
  // runs no destructor.
  template <class Call>
  bool Read(Call&& call) {
    return torvisam::Guarded(reach, call);
  }

  // The guard's way out: the call that LMDB or the map cut short.
  int Faulted() { return Damaged(torvisam::LastFault()); }

  bool InsideFile(const MDB_val& v) const {
    const uintptr_t at = reinterpret_cast<uintptr_t>(v.mv_data);
    return at >= reach.begin && at <= file_end && v.mv_size <= file_end - at;
  }

  // Opens `dbi`'s cursor and learns how long a walk along it may be.
  int SetCursor(MDB_dbi dbi, const std::string& name) {
    if (cursor) mdb_cursor_close(cursor);
    cursor = nullptr;
    int rc = 0;
    MDB_stat st{};
    unsigned flags = 0;
    if (!Read([&] {
          rc = mdb_cursor_open(txn, dbi, &cursor);
          if (rc == 0) rc = mdb_stat(txn, dbi, &st);
          if (rc == 0) rc = mdb_dbi_flags(txn, dbi, &flags);
        })) {
      return Faulted();
    }
    if (rc != 0) return ReadFailed(rc, name);
    // Every named database here compares keys as bytes and holds one value
    // a key; other flags can only come from damage, and would have LMDB read
    // its pages another way.
    if ((flags & (MDB_REVERSEKEY | MDB_DUPSORT | MDB_INTEGERKEY | MDB_DUPFIXED | MDB_INTEGERDUP |
                  MDB_REVERSEDUP)) != 0) {
      return Damaged(name + " has the flags " + std::to_string(flags) +
                     " of another kind of database");
    }
    walk_limit = std::min<uint64_t>(st.ms_entries, entries_bound) + 1;
    walking = name;
    position = Position::kBeforeFirst;
    current_key = current_value = MDB_val{0, nullptr};
    walk_direction = 0;
    return torvisam::kOk;
  }

  // Asks for the entries a walk reads a little later while this one is
  // read. LMDB lays a page's entries out downwards from its end, so what
  // follows lies below; a sorted build appends its pages one after the
  // other, so past the bottom of this page the walk goes on at the end of
  // the next. A step moves about 4 lines on, so 4 lines a step keep the
  // distance. (A wrong guess costs a wasted line, never a fault.)
  static void PrefetchAhead(const void* at) {
    constexpr uintptr_t kPage = 4096;
    constexpr uintptr_t kDistance = 1024;
    const uintptr_t a = reinterpret_cast<uintptr_t>(at);
    const uintptr_t base = a & ~(kPage - 1);
    for (uintptr_t line = 0; line < 4; ++line) {
      const uintptr_t back = kDistance + 64 * line;
      const uintptr_t target = a - base >= back ? a - back : a - back + 2 * kPage;
      __builtin_prefetch(reinterpret_cast<const void*>(target));
    }
  }

  // Runs a cursor step and turns its outcome into a position: found lands on
  // `found`, not found on `missing`.
  // The cursor writes straight into current_key and current_value: LMDB
  // fills them a field at a time, and copying them on as whole values at
  // once would wait for those writes on every step of a walk. A step that
  // lands nowhere leaves them as they were.
  // A step hands back only entries inside the file, and no more of them in
  // one direction than the database holds.
  int Step(MDB_cursor_op op, Position found, Position missing, MDB_val* key = nullptr) {
    if (damaged) return StillDamaged();
    const MDB_val kept_key = current_key;
    const MDB_val kept_value = current_value;
    if (key) current_key = *key;
    int rc = 0;
    if (!Read([&] { rc = mdb_cursor_get(cursor, &current_key, &current_value, op); })) {
      return Faulted();
    }
    if (rc != 0) {
      current_key = kept_key;
      current_value = kept_value;
      if (rc != MDB_NOTFOUND) return ReadFailed(rc, walking);
      position = missing;
      return torvisam::kOk;
    }
    if (!InsideFile(current_key) || !InsideFile(current_value)) {
      return Damaged(walking + " has an entry outside the file");
    }
    const int direction = op == MDB_NEXT ? 1 : op == MDB_PREV ? -1 : 0;
    if (direction == 0 || direction != walk_direction) {
      walk_direction = direction;
      walk_left = walk_limit;
    } else if (--walk_left == 0) {
      return Damaged("a walk along " + walking +
                     " met more entries than it holds (its pages loop)");
    }
    position = found;
    PrefetchAhead(current_key.mv_data);
    if (key) *key = current_key;
    return torvisam::kOk;
  }

  // The stored record of id `id`, read from the map.
  int FetchRecord(uint64_t id, const char*& record) {
    if (record_id != 0 && id == record_id + 1) {
      MDB_val k, v;
      int rc = 0;
      if (!Read([&] { rc = mdb_cursor_get(record_cursor, &k, &v, MDB_NEXT); })) return Faulted();
      if (rc == 0 && InsideFile(k) && InsideFile(v) && k.mv_size == torvisam::kIdLength &&
          torvisam::GetBigEndian(static_cast<const char*>(k.mv_data)) == id) {
        PrefetchAhead(k.mv_data);
        record_id = id;
        record_value = v;
      } else {
        record_id = 0;
      }
    }
    if (record_id != id) {
      char wanted[torvisam::kIdLength];
      torvisam::PutBigEndian(id, wanted);
      MDB_val k = torvisam::Val(wanted, sizeof wanted);
      MDB_val v;
      int rc = 0;
      if (!Read([&] { rc = mdb_cursor_get(record_cursor, &k, &v, MDB_SET_KEY); })) return Faulted();
      record_id = 0;
      if (rc == MDB_NOTFOUND)
        return Damaged(walking + " names record " + std::to_string(id) + ", which is missing");
      if (rc != 0) return ReadFailed(rc, "records of " + table);
      if (!InsideFile(v)) return Damaged("record " + std::to_string(id) + " lies outside the file");
      record_id = id;
      record_value = v;
    }
    if (record_value.mv_size != stored_length)
      return Damaged("record " + std::to_string(id) + " has the wrong length");
    record = static_cast<const char*>(record_value.mv_data);
    return torvisam::kOk;
  }

  // Lays the stored record of a covering entry out in `out`.
  void Assemble(const char* key, const char* value, char* out) const {
    for (const Piece& p : assembly) {
      const char* from = (p.from_key ? key : value) + p.from;
      if (p.ordered_int) {
        const uint32_t u =
            (uint32_t{static_cast<uint8_t>(from[0])} << 24 |
             uint32_t{static_cast<uint8_t>(from[1])} << 16 |
             uint32_t{static_cast<uint8_t>(from[2])} << 8 | static_cast<uint8_t>(from[3])) ^
            0x80000000u;
        std::memcpy(out + p.to, &u, sizeof u);  // little-endian on every target we build for
      } else {
        CopyPiece(out + p.to, from, p.width);
      }
    }
  }

  // memcpy of a few dozen bytes, inline: the pieces of a record are too short
  // for a library call to pay, and their widths repeat every record, so the
  // branches here are always guessed right.
  static void CopyPiece(char* out, const char* from, size_t width) {
    if (width >= 16) {
      for (size_t i = 0; i + 16 < width; i += 16) std::memcpy(out + i, from + i, 16);
      std::memcpy(out + width - 16, from + width - 16, 16);  // may overlap the last block
    } else if (width >= 8) {
      std::memcpy(out, from, 8);
      std::memcpy(out + width - 8, from + width - 8, 8);
    } else if (width >= 4) {
      std::memcpy(out, from, 4);
      std::memcpy(out + width - 4, from + width - 4, 4);
    } else {
      for (size_t i = 0; i < width; ++i) out[i] = from[i];
    }
  }

  // The pieces that make a stored record out of an entry of `def`; runs of
  // text that lie together on both sides are copied as one.
  void PlanAssembly(const torvisam::IndexDef& def) {
    assembly.clear();
    auto add = [&](bool from_key, bool ordered_int, size_t from, size_t to, size_t width) {
      if (!assembly.empty() && !ordered_int) {
        Piece& last = assembly.back();
        if (last.from_key == from_key && !last.ordered_int && last.from + last.width == from &&
            last.to + last.width == to) {
          last.width += width;
          return;
        }
      }
      assembly.push_back({from_key, ordered_int, from, to, width});
    };
    size_t at = 0;
    for (const torvisam::Column& c : def.columns) {
      add(true, c.type == TORVISAM_INT32, at, c.offset, c.width);
      at += c.width;
    }
    at = 0;
    for (const torvisam::Column& c : def.rest) {
      add(false, false, at, c.offset, c.width);
      at += c.width;
    }
    assembled.assign(stored_length, 0);
  }
};
