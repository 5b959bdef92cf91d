// WriteTitleIndex (store/title_index_writer.h). The rows come from a walk
// of the new table's ProductIdx, which only a reader can make, and one
// process must not have a database file open twice: so the index is
// written in turns, a reader gathering the next few MiB of chunks and then
// a writer putting them, until the walk is through.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "store/isam_library.h"
#include "store/isam_writer.h"
#include "store/title_index_writer.h"

namespace store {
namespace {

using Pending = std::vector<std::pair<std::string, std::string>>;

// Reads on from record `done` along ProductIdx, adding rows to `builder`
// until its chunks in `pending` pass a turn's worth or the table ends.
base::Status GatherTurn(const std::string& database, const std::string& library_path,
                        std::size_t turn_bytes, TitleIndexBuilder& builder,
                        const std::size_t& pending_bytes, uint64_t& done, bool& at_end,
                        TextBinding& binding) {
  std::unique_ptr<Engine> table = EngineFor(library_path);
  RETURN_IF_ERROR(table->OpenTable(database, kArticleTable, ArticleDescription()));
  RETURN_IF_ERROR(table->GetTextBinding(binding));
  RETURN_IF_ERROR(table->SelectIndex(kProductIdx));
  RETURN_IF_ERROR(table->MoveFirst());
  if (done > 0) {
    // Past the rows of the turns before, inside the engine.
    int column = 0;
    RETURN_IF_ERROR(table->BindColumn("TITLE", column));
    const ColumnTest none{[](void*, const char*, size_t) { return 0; }, nullptr};
    uint64_t moved = 0;
    bool found = false;
    RETURN_IF_ERROR(table->FindWhere(column, none, done, moved, found));
  }
  ArticleRecord record{};
  for (;;) {
    RETURN_IF_ERROR(table->EndOfTable(at_end));
    if (at_end || pending_bytes >= turn_bytes) break;
    RETURN_IF_ERROR(table->Retrieve(Bytes(record)));
    RETURN_IF_ERROR(builder.Add(record));
    ++done;
    RETURN_IF_ERROR(table->MoveNext());
  }
  table->Close();
  return base::Status::Ok();
}

base::Status PutTurn(const std::string& database, const TorvIsamApi& api, Pending& pending,
                     TitleIndexBuilder* finishing, const TextBinding& binding) {
  IsamWriterHandle writer;
  writer.api = &api;
  const std::vector<uint8_t> description = ArticleDescription();
  const std::string table(kArticleTable);
  RETURN_IF_ERROR(writer.Check(api.open_database(
      database.c_str(), table.c_str(), description.data(), description.size(), &writer.handle)));
  // The last chunk and the head join this turn's.
  if (finishing != nullptr) RETURN_IF_ERROR(finishing->Finish(binding));
  const std::unique_ptr<NamedWriter> named = internal::MakeNamedWriter(api, writer.handle);
  for (const auto& [key, value] : pending) {
    RETURN_IF_ERROR(named->PutNamed(kTitleIndexDatabase, key, value));
  }
  pending.clear();
  return writer.Commit();
}

}  // namespace

base::Status WriteTitleIndex(const std::string& database, const std::string& library_path,
                             uint32_t chunk_rows, std::size_t turn_bytes) {
  const TorvIsamApi* api = nullptr;
  RETURN_IF_ERROR(internal::LoadIsam(library_path, api));
  Pending pending;
  std::size_t pending_bytes = 0;
  TitleIndexBuilder builder(
      [&](std::string_view key, std::string_view value) {
        pending.emplace_back(std::string(key), std::string(value));
        pending_bytes += key.size() + value.size();
        return base::Status::Ok();
      },
      chunk_rows);
  uint64_t done = 0;
  for (bool at_end = false; !at_end;) {
    TextBinding binding;
    RETURN_IF_ERROR(GatherTurn(database, library_path, turn_bytes, builder, pending_bytes, done,
                               at_end, binding));
    RETURN_IF_ERROR(PutTurn(database, *api, pending, at_end ? &builder : nullptr, binding));
    pending_bytes = 0;
  }
  return base::Status::Ok();
}

}  // namespace store
