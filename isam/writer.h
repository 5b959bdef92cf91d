// The writing side of the engine: a new database file, its table, records
// appended in batches, indexes built from them, and the one durable commit;
// or an existing database changed in one transaction (records inserted and
// deleted with every index kept in step), the text binding, and the named
// databases a user keeps besides the table.
// Each function is the C API member of the same name (isam/torvisam.h says
// what each returns). Only this side ever writes a database file; the
// reader (isam/reader.h) opens existing ones read-only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "isam/torvisam.h"

namespace torvisam {

int CreateDatabase(const char* database, const char* table, const uint8_t* description,
                   size_t description_length, uint64_t map_size, TorvIsamWriter** out);
int Insert(TorvIsamWriter* w, const void* record, size_t length);
int CreateIndex(TorvIsamWriter* w, const char* index, const char* columns);
int Commit(TorvIsamWriter* w);
void Abort(TorvIsamWriter* w);
int OpenDatabase(const char* database, const char* table, const uint8_t* description,
                 size_t description_length, TorvIsamWriter** out);
int DeleteEqual(TorvIsamWriter* w, const char* index, const char* key, size_t key_length,
                uint64_t* deleted);
int BindText(TorvIsamWriter* w, uint64_t length, uint64_t fingerprint);
int PutNamed(TorvIsamWriter* w, const char* database, const void* key, size_t key_length,
             const void* value, size_t value_length);
int DeleteNamed(TorvIsamWriter* w, const char* database, const void* key, size_t key_length,
                int* deleted);
int DropNamed(TorvIsamWriter* w, const char* database);
int GetNamedChange(TorvIsamWriter* w, const char* database, const void* key, size_t key_length,
                   const char** value, size_t* value_length, int* found);

}  // namespace torvisam
