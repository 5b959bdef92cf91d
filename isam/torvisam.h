/* TORVISAM: a small ISAM engine over LMDB.
 *
 * A database is one file (plus its "-lock" file) holding tables of
 * fixed-length records and, per table, named indexes over its columns.
 * Readers open a table of an existing database, select an index and move
 * or seek along it; they never write the file. A writer builds a new
 * database: table, records, then indexes.
 *
 * The library exports exactly one symbol, TorvIsamEntry, which hands back
 * the function table below. A client checks presence() == TORVISAM_PRESENCE
 * before it calls anything else; a table of another version may differ in
 * layout.
 *
 * Every int-returning function returns 0 on success or one of the codes of
 * isam/torvisam_errors.h (the one table the engine and its users share):
 *   5 illegal function call (bad argument, wrong use of a handle)
 *   7 out of memory            13 type mismatch (buffer length, key type)
 *  53 file not found           57 device I/O error      61 disk full
 *  64 bad file name            70 permission denied     76 path not found
 *  81 invalid name             82 table not found       83 index not found
 *  84 invalid column           85 no current record
 *  86 duplicate value (table exists already)
 *  88 database needs repair (not a database of this engine, or damaged)
 *  89 collection damaged (reserved for damage a read meets that the open
 *     could not see)
 * last_error() gives the words behind the last failure in the thread.
 *
 * Record description (open_table, create_database):
 *   description := count:u16le column{count}
 *   column      := 0x0C width:u16le name NUL      fixed-length text
 *                | 0x04 name NUL                  32-bit signed integer
 * Columns bind by name (ASCII case ignored): the caller's buffer holds the
 * caller's columns in the caller's order, each matching the stored column of
 * that name in type and width.
 *
 * Index order: the index's columns compared in turn, text byte by byte,
 * integers as signed numbers; records with equal keys keep the order they
 * were inserted in.
 *
 * Position along the selected index (or insertion order before any index
 * is selected) is one of: before the first record, on a record, between two
 * records with no current record (after a seek_equal miss), or past the
 * last record.
 */
#ifndef TORVISAM_H_
#define TORVISAM_H_

#include <stddef.h>
#include <stdint.h>

#include "isam/torvisam_errors.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TORVISAM_PRESENCE 0x0100
#define TORVISAM_ENTRY_NAME "TorvIsamEntry"
#define TORVISAM_LIBRARY_NAME "libtorvisam.so"

#define TORVISAM_TEXT 0x0C
#define TORVISAM_INT32 0x04

typedef struct TorvIsamTable TorvIsamTable;
typedef struct TorvIsamWriter TorvIsamWriter;

struct TorvIsamApi {
  /* TORVISAM_PRESENCE for this layout of the table. */
  uint16_t (*presence)(void);

  /* Opens `table` of the database file `database` for reading only: the
   * file is never written or created. 53 for a missing file (no file is
   * made, not even the lock file), 64 for one that is not a regular file,
   * 88 for an empty file or one that is not a database, 82 when the
   * database holds no such table; 84 or 13 when the description does not
   * match the stored columns. Storage that cannot be written is read
   * without locking. The position is before the first record. */
  int (*open_table)(const char* database, const char* table, const uint8_t* description,
                    size_t description_length, TorvIsamTable** table_out);
  /* Later moves and seeks follow `index`; the position goes before the
   * first record. 83 when the table has no such index. */
  int (*select_index)(TorvIsamTable* table, const char* index);
  /* The first record becomes current; past the last in an empty table. */
  int (*move_first)(TorvIsamTable* table);
  /* The record after the position becomes current; past the last record
   * is no error (end_of_table then answers 1). */
  int (*move_next)(TorvIsamTable* table);
  /* The record before the position becomes current; from past the last
   * record, the last one; from the first record, before the first. */
  int (*move_previous)(TorvIsamTable* table);
  /* The first record whose first index column (text) equals `key`, blank
   * padded to the column width, becomes current. A miss is no error and
   * leaves no current record. 13 when the first column is not text or the
   * key is longer than it, 83 without a selected index. */
  int (*seek_equal)(TorvIsamTable* table, const char* key, size_t key_length);
  /* The first record whose first index column (integer) is greater than
   * `key` becomes current. A miss is no error and leaves the position past
   * the last record. 13 when the first column is not an integer. */
  int (*seek_greater)(TorvIsamTable* table, int32_t key);
  /* Copies the current record into `buffer` in the caller's column order.
   * 13 when `length` is not the caller's record length, 85 without a
   * current record. Reads from the map: no copy of the table is made. */
  int (*retrieve)(TorvIsamTable* table, void* buffer, size_t length);
  /* 1 past the last record, and always for an empty table; else 0. */
  int (*end_of_table)(TorvIsamTable* table, int* at_end);
  /* 1 only before the first record; else 0. */
  int (*before_first)(TorvIsamTable* table, int* before_first);
  void (*close_table)(TorvIsamTable* table);

  /* Starts a new database in the file `database`, which must not exist or
   * be empty, with `table` of the described columns. map_size is the room
   * to start with (0: 64 MiB); it grows as the database does, and the size
   * the readers map stays near the size of the file. */
  int (*create_database)(const char* database, const char* table, const uint8_t* description,
                         size_t description_length, uint64_t map_size,
                         TorvIsamWriter** writer_out);
  /* Appends one record; `length` must be the table's record length (13). */
  int (*insert)(TorvIsamWriter* writer, const void* record, size_t length);
  /* Creates `index` over the comma-separated column names `columns`
   * ("PRODUCT,VER,OS,NUM") and fills it from the records inserted so far.
   * 84 for an unknown column, 86 when the index exists. */
  int (*create_index)(TorvIsamWriter* writer, const char* index, const char* columns);
  /* Makes everything durable on disk and closes and frees the writer, also
   * when it fails. A failed commit of a database opened by open_database
   * leaves the file as it was: nothing of the change is in it. */
  int (*commit)(TorvIsamWriter* writer);
  /* Throws the writer's work away (the file keeps what an earlier commit
   * of a batch left; callers delete it) and frees the writer. */
  void (*abort)(TorvIsamWriter* writer);

  /* The words behind the last failure in this thread ("" when none). */
  const char* (*last_error)(void);

  /* Added after the first release of this layout, at the end so that the
   * members above keep their places. */

  /* The number by which peek_column knows the caller's text column
   * `column` (its name as in the open's description, ASCII case ignored);
   * valid for the table's life, whatever index is selected. 84 for no such
   * column, 13 for an integer column. */
  int (*bind_column)(TorvIsamTable* table, const char* column, int* column_out);
  /* Points `data` at the bound column of the current record, `length` its
   * width, in the map itself: nothing is copied. The bytes stay valid until
   * the next move, seek, index selection or close, and must not be
   * written. 85 without a current record, 5 for a number bind_column did
   * not hand out. */
  int (*peek_column)(TorvIsamTable* table, int column, const char** data, size_t* length);

  /* Opens the existing database `database` for change in one write
   * transaction that commit makes durable and abort throws away: readers
   * see all of it or none. `description` must be the stored one (13).
   * insert then appends a record and adds it to every index; create_index
   * is refused. Fails as open_table does (53, 64, 88, 82), and with 89 for
 * a file that verify_table finds damaged: nothing of a damaged file is
 * changed. A fault or an LMDB assertion inside any later call of the
 * writer is 89 too (61 on a full file system), never a signal; the writer
 * then refuses everything but abort. */
  int (*open_database)(const char* database, const char* table, const uint8_t* description,
                       size_t description_length, TorvIsamWriter** writer_out);
  /* On an opened database: deletes every record whose first column of
   * `index` (text) equals `key`, blank padded, from the table and every
   * index; `deleted` gets how many (0 is no error). 83 for no such index,
   * 13 when the column is not text or the key is longer than it, 5 for a
   * writer from create_database. */
  int (*delete_equal)(TorvIsamWriter* writer, const char* index, const char* key,
                      size_t key_length, uint64_t* deleted);
  /* Records, in the writer's transaction, which text file the table's
   * records point into: its length and a fingerprint its user computes.
   * The engine never reads that file. */
  int (*bind_text)(TorvIsamWriter* writer, uint64_t length, uint64_t fingerprint);
  /* The binding bind_text recorded, as of the open: `present` 0 for a
   * database that holds none (written before bindings existed). 88 when
   * it is malformed. */
  int (*text_binding)(TorvIsamTable* table, uint64_t* length, uint64_t* fingerprint,
                      int* present);

  /* Added after text_binding, at the end for the same reason. */

  /* Puts the bound text column `column` of the current record and of each
   * record after it, where the table holds it (as peek_column points at
   * it), to test(context, data, length), moving on as move_next does after
   * each record the test refuses. Stops on the first record the test
   * accepts (answers nonzero): *found 1, that record current, to be moved
   * off by the caller. Else *found 0: once `budget` records were tested,
   * on the record after the last one tested (past the last record at the
   * end of the table), or past the last record with fewer tested
   * (end_of_table answers 1); past the last record at the call, none is
   * tested. *moved: the records tested. One call walks the table with no
   * return to the caller per record.
   * The test runs inside the engine's read of the table: it must return
   * (no exception, no long jump) and call nothing of the engine.
   * 5 for a null argument, a zero budget or a number bind_column did not
   * hand out; 85 without a current record (before the first, after a
   * seek_equal miss); otherwise the errors of move_next and peek_column,
   * *moved then counting the records tested before the failure. */
  int (*find_where)(TorvIsamTable* table, int column,
                         int (*test)(void* context, const char* data, size_t length),
                         void* context, uint64_t budget, uint64_t* moved, int* found);

  /* Added after find_where, at the end for the same reason. */

  /* Named databases of the file besides the table's own: what a user of
   * the engine keeps beyond the table, as (key, value) pairs in key order
   * (bytes compared as unsigned, a shorter key first). A reader that does
   * not know a named database never opens it, so adding one keeps older
   * readers working. A name is 1 to 200 bytes, none of them NUL (81 for
   * another); a key is 1 to 511 bytes (13 for another); a value may be
   * large (a value of many pages lies on contiguous pages of the file).
   * A database comes into being with its first put; one never put to is
   * read as empty. */

  /* Puts (key, value) into the named database `database` in the writer's
   * transaction, in place of the value the key had. */
  int (*put_named)(TorvIsamWriter* writer, const char* database, const void* key,
                   size_t key_length, const void* value, size_t value_length);
  /* Deletes `key` from the named database in the writer's transaction;
   * `deleted` (may be NULL) gets 1, or 0 when it was not there (no error). */
  int (*delete_named)(TorvIsamWriter* writer, const char* database, const void* key,
                      size_t key_length, int* deleted);
  /* Deletes the named database, every key of it, in the writer's
   * transaction; one that is not there is no error. */
  int (*drop_named)(TorvIsamWriter* writer, const char* database);
  /* Points `value` at the value of `key` in the named database, in the map
   * itself, valid as seek_named's; `found` 0 when the key (or the
   * database) is not there, which is no error. */
  int (*get_named)(TorvIsamTable* table, const char* database, const void* key,
                   size_t key_length, const char** value, size_t* value_length, int* found);
  /* Finds the first key of the named database at or after `key` (after 0)
   * or after it (after nonzero); an empty `key` (key_length 0) is before
   * every key. `found` 0 when there is none (also for a database that is
   * not there); else `key_out` and `value_out` point at the entry in the
   * map itself: nothing is copied, and the bytes stay valid (and must not
   * be written) until the table closes. A walk in key order seeks from ""
   * and then after each key found. 89 for an entry outside the file or
   * out of order, as for every other damage a read meets. */
  int (*seek_named)(TorvIsamTable* table, const char* database, const void* key,
                    size_t key_length, int after, const char** key_out, size_t* key_out_length,
                    const char** value_out, size_t* value_out_length, int* found);

  /* Reads every entry of the file with the reader's checks and guard: the
   * records, every index (each as long as the records), the meta and named
   * databases and LMDB's free list, as open_database does before it
   * changes a byte. 89 with the file's name and what was met for damage
   * the open could not see. Afterwards no index is selected and the
   * position is before the first record, as after the open. */
  int (*verify_table)(TorvIsamTable* table);

  /* Added after verify_table, at the end for the same reason. */

  /* As get_named, inside the writer's transaction: what it put, deleted
   * or dropped so far is seen. `value` stays valid until the writer's next
   * call. A change reads the part of its own data it rewrites. */
  int (*get_named_change)(TorvIsamWriter* writer, const char* database, const void* key,
                          size_t key_length, const char** value, size_t* value_length,
                          int* found);

  /* Added after get_named_change, at the end for the same reason. */

  /* Opens another reader of the table `table` reads (the same file, table
   * and description) for another thread to read beside it: its own read
   * transaction, cursors and position (before the first record, no index
   * selected, no column bound), reading the very state of the file `table`
   * reads. It takes no place in the file's lock file: the place of `table`
   * keeps that state from being written over, so `sibling_out` must be
   * closed (close_table) before `table` is. 5 for a null argument; 57 when
   * a change was committed since `table` opened (no reader of its state can
   * be opened any more); else the errors of open_table. It reads only what
   * the open of `table` set, so it may be called on another thread while
   * `table` is read. */
  int (*open_sibling)(TorvIsamTable* table, TorvIsamTable** sibling_out);
  /* Copies the current record and those after it along the selected order,
   * at most `count` of them, into `buffer` one after the other, each as
   * retrieve copies it (`length` the caller's record length), moving on as
   * move_next does after each one copied; *copied gets how many. Afterwards
   * the position is on the record after the last one copied, or past the
   * last record (end_of_table answers 1). One call reads a run of records
   * with no return to the caller per record. Past the last record at the
   * call none is copied (no error). 5 for a null argument or a zero count,
   * 13 when `length` is not the caller's record length, 85 without a
   * current record (before the first, after a seek_equal miss); otherwise
   * the errors of retrieve and move_next, *copied then counting the records
   * copied before the failure. */
  int (*retrieve_run)(TorvIsamTable* table, void* buffer, size_t length, size_t count,
                      size_t* copied);

  /* Added after retrieve_run, at the end for the same reason. */

  /* As find_where, for a column of the selected index's key: the text is
   * read from the index entry itself, and the record an entry names is not
   * fetched (a walk that wants only what the key holds reads none of the
   * records' pages). Every entry handed to the test has the key and value
   * lengths of the index, as peek_column checks them. 5 also when no index
   * is selected or `column` is not in its key. */
  int (*find_where_in_key)(TorvIsamTable* table, int column,
                           int (*test)(void* context, const char* data, size_t length),
                           void* context, uint64_t budget, uint64_t* moved, int* found);
  /* seek_named and the seeks after it that a walk makes, at most `capacity`
   * entries in one call: the first as seek_named(key, after) finds it, each
   * next the one after the last, into keys/key_lengths/values/value_lengths
   * (each `capacity` long, valid as seek_named's); *count gets how many
   * (0: none from there on; fewer than `capacity`: the database ends there).
   * Each entry passes seek_named's checks. What a walk of seeks would
   * fail at fails the call with the same code and words (89 for damage),
   * *count then counting the entries before it, which passed. 5 for a null
   * argument or a zero capacity. */
  int (*seek_named_run)(TorvIsamTable* table, const char* database, const void* key,
                        size_t key_length, int after, size_t capacity, const char** keys,
                        size_t* key_lengths, const char** values, size_t* value_lengths,
                        size_t* count);
};

/* The one entry point. Never NULL. */
const struct TorvIsamApi* TorvIsamEntry(void);
typedef const struct TorvIsamApi* (*TorvIsamEntryFunction)(void);

#ifdef __cplusplus
}
#endif

#endif /* TORVISAM_H_ */
