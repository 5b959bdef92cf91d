// The reading side of the engine: opening a table of an existing database
// read-only, cursors along an index or the records, moves, seeks, retrieve
// and peek (isam/reader_open.cpp opens and closes, isam/cursor.cpp moves).
// Each function is the C API member of the same name (isam/torvisam.h says
// what each returns); nothing here ever writes the database file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "isam/torvisam.h"

namespace torvisam {

int OpenTable(const char* database, const char* table, const uint8_t* description,
              size_t description_length, TorvIsamTable** out);
int SelectIndex(TorvIsamTable* t, const char* index);
int MoveFirst(TorvIsamTable* t);
int MoveNext(TorvIsamTable* t);
int MovePrevious(TorvIsamTable* t);
int SeekEqual(TorvIsamTable* t, const char* key, size_t key_length);
int SeekGreater(TorvIsamTable* t, int32_t key);
int Retrieve(TorvIsamTable* t, void* buffer, size_t length);
int EndOfTable(TorvIsamTable* t, int* at_end);
int BeforeFirst(TorvIsamTable* t, int* before_first);
void CloseTable(TorvIsamTable* t);
int BindColumn(TorvIsamTable* t, const char* column, int* column_out);
int PeekColumn(TorvIsamTable* t, int column, const char** data, size_t* length);
int FindWhere(TorvIsamTable* t, int column,
              int (*test)(void* context, const char* data, size_t length), void* context,
              uint64_t budget, uint64_t* moved, int* found);
int FindWhereInKey(TorvIsamTable* t, int column,
                   int (*test)(void* context, const char* data, size_t length), void* context,
                   uint64_t budget, uint64_t* moved, int* found);
int TextBinding(TorvIsamTable* t, uint64_t* length, uint64_t* fingerprint, int* present);
int OpenSibling(TorvIsamTable* t, TorvIsamTable** out);
int RetrieveRun(TorvIsamTable* t, void* buffer, size_t length, size_t count, size_t* copied);

}  // namespace torvisam
