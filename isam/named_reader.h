// The reader's side of the named databases a user of the engine keeps
// besides the table (isam/torvisam.h, get_named and seek_named): values
// handed out in place, from the map. Each function is the C API member of
// the same name.
#pragma once

#include <cstddef>

#include "isam/torvisam.h"

namespace torvisam {

int GetNamed(TorvIsamTable* t, const char* database, const void* key, size_t key_length,
             const char** value, size_t* value_length, int* found);
int SeekNamed(TorvIsamTable* t, const char* database, const void* key, size_t key_length, int after,
              const char** key_out, size_t* key_out_length, const char** value_out,
              size_t* value_out_length, int* found);
int SeekNamedRun(TorvIsamTable* t, const char* database, const void* key, size_t key_length,
                 int after, size_t capacity, const char** keys, size_t* key_lengths,
                 const char** values, size_t* value_lengths, size_t* count);

}  // namespace torvisam
