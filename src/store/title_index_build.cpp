// WriteTitleIndex (store/title_index_writer.h). The rows come from a walk
// of the new table's ProductIdx, which only a reader can make, and one
// process must not have a database file open twice: so a reader walks the
// table, the chunks go to an unnamed temporary file beside the database,
// and then one writer puts them.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "store/collection.h"
#include "store/isam_library.h"
#include "store/isam_writer.h"
#include "store/title_index_format.h"
#include "store/title_index_writer.h"

namespace store {
namespace {

// A chunk's key and value in the spool: key length, value length, key, value.
base::Status SpoolEntry(platform::File& spool, int64_t& end, std::string_view key,
                        std::string_view value) {
  std::string entry;
  entry.reserve(8 + key.size() + value.size());
  PutU32(static_cast<uint32_t>(key.size()), entry);
  PutU32(static_cast<uint32_t>(value.size()), entry);
  entry.append(key).append(value);
  RETURN_IF_ERROR(spool.WriteAt(end, entry));
  end += static_cast<int64_t>(entry.size());
  return base::Status::Ok();
}

// Calls put(key, value) for each entry of the spool's `bytes`.
template <typename Put>
base::Status ReadSpool(std::string_view bytes, Put put) {
  for (std::size_t at = 0; at + 8 <= bytes.size();) {
    const std::size_t key = GetU32(bytes.data() + at);
    const std::size_t value = GetU32(bytes.data() + at + 4);
    if (bytes.size() - at - 8 < key + value) {
      return base::Status(base::kDeviceIoError, "the title index's spool is cut short");
    }
    RETURN_IF_ERROR(put(bytes.substr(at + 8, key), bytes.substr(at + 8 + key, value)));
    at += 8 + key + value;
  }
  return base::Status::Ok();
}

// Walks ProductIdx of the table in `database`, spooling the index's
// entries to `spool` (key length, value length, key, value), and leaves in
// `binding` the table's text binding.
base::Status SpoolRows(const std::string& database, const std::string& library_path,
                       uint32_t chunk_rows, platform::File& spool, TextBinding& binding) {
  std::unique_ptr<Engine> table = EngineFor(library_path);
  RETURN_IF_ERROR(table->OpenTable(database, kArticleTable, ArticleDescription()));
  RETURN_IF_ERROR(table->GetTextBinding(binding));
  int64_t end = 0;
  TitleIndexBuilder builder(
      [&](std::string_view key, std::string_view value) {
        return SpoolEntry(spool, end, key, value);
      },
      chunk_rows);
  const auto add = [&](const ArticleRecord& record) { return builder.Add(record); };
  RETURN_IF_ERROR(WalkIndex(*table, kProductIdx, add));
  RETURN_IF_ERROR(builder.Finish(binding));
  table->Close();
  return base::Status::Ok();
}

base::Status PutSpooled(const std::string& database, const TorvIsamApi& api,
                        platform::File& spool) {
  std::string_view bytes;
  RETURN_IF_ERROR(spool.Map(bytes));
  IsamWriterHandle writer;
  writer.api = &api;
  const std::vector<uint8_t> description = ArticleDescription();
  const std::string table(kArticleTable);
  RETURN_IF_ERROR(writer.Check(api.open_database(
      database.c_str(), table.c_str(), description.data(), description.size(), &writer.handle)));
  const std::unique_ptr<NamedWriter> named = internal::MakeNamedWriter(api, writer.handle);
  RETURN_IF_ERROR(ReadSpool(bytes, [&](std::string_view key, std::string_view value) {
    return named->PutNamed(kTitleIndexDatabase, key, value);
  }));
  return writer.Commit();
}

}  // namespace

TitleIndexSpool::TitleIndexSpool(uint32_t chunk_rows)
    : builder_(
          [this](std::string_view key, std::string_view value) {
            if (named_ != nullptr) return named_->PutNamed(kTitleIndexDatabase, key, value);
            return SpoolEntry(*spool_, spooled_, key, value);
          },
          chunk_rows) {}

TitleIndexSpool::~TitleIndexSpool() = default;

base::Status TitleIndexSpool::Spool(const std::string& dir, platform::FileSystem& files) {
  RETURN_IF_ERROR(files.CreateUnnamed(dir, spool_));
  std::unique_ptr<Engine> table = MakeLoadedEngine();
  RETURN_IF_ERROR(OpenArticleTable(*table, dir));
  const base::Status walked = WalkIndex(
      *table, kProductIdx, [&](const ArticleRecord& record) { return builder_.Add(record); });
  table->Close();
  return walked;
}

base::Status TitleIndexSpool::Write(NamedWriter& named, const TextBinding& binding) {
  if (spool_ == nullptr) return base::Status(base::kIllegalFunctionCall, "nothing spooled");
  if (spooled_ > 0) {
    std::string_view bytes;
    RETURN_IF_ERROR(spool_->Map(bytes));
    RETURN_IF_ERROR(ReadSpool(bytes, [&](std::string_view key, std::string_view value) {
      return named.PutNamed(kTitleIndexDatabase, key, value);
    }));
  }
  named_ = &named;
  return builder_.Finish(binding);
}

base::Status WriteTitleIndex(const std::string& database, const std::string& library_path,
                             platform::FileSystem& files, uint32_t chunk_rows) {
  const TorvIsamApi* api = nullptr;
  RETURN_IF_ERROR(internal::LoadIsam(library_path, api));
  const std::size_t slash = database.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : database.substr(0, slash);
  std::unique_ptr<platform::File> spool;
  RETURN_IF_ERROR(files.CreateUnnamed(dir, spool));
  TextBinding binding;
  RETURN_IF_ERROR(SpoolRows(database, library_path, chunk_rows, *spool, binding));
  return PutSpooled(database, *api, *spool);
}

}  // namespace store
