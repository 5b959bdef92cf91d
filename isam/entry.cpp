// The library's one exported symbol: the C API's function table, filled
// from the reader and the writer.

#include "isam/change_check.h"
#include "isam/failure.h"
#include "isam/named_reader.h"
#include "isam/reader.h"
#include "isam/torvisam.h"
#include "isam/writer.h"

namespace torvisam {
namespace {

uint16_t Presence() { return TORVISAM_PRESENCE; }

const char* LastError() { return last_error.c_str(); }

const TorvIsamApi kApi = {
    Presence,
    OpenTable,
    SelectIndex,
    MoveFirst,
    MoveNext,
    MovePrevious,
    SeekEqual,
    SeekGreater,
    Retrieve,
    EndOfTable,
    BeforeFirst,
    CloseTable,
    CreateDatabase,
    Insert,
    CreateIndex,
    Commit,
    Abort,
    LastError,
    BindColumn,
    PeekColumn,
    // Appended: changing a database in place, and the text it belongs to.
    OpenDatabase,
    DeleteEqual,
    BindText,
    TextBinding,
    // Appended: the walk that tests a column inside the engine.
    FindWhere,
    // Appended: named databases besides the table's own.
    PutNamed,
    DeleteNamed,
    DropNamed,
    GetNamed,
    SeekNamed,
    // Appended: the walk a writer makes before a change, for any reader.
    VerifyTable,
    // Appended: a change reads its own named data.
    GetNamedChange,
    // Appended: readers on several threads at once, and runs of records.
    OpenSibling,
    RetrieveRun,
    // Appended: walks of what the keys hold, and of named databases, in runs.
    FindWhereInKey,
    SeekNamedRun,
};

}  // namespace
}  // namespace torvisam

extern "C" __attribute__((visibility("default"))) const TorvIsamApi* TorvIsamEntry(void) {
  return &torvisam::kApi;
}
