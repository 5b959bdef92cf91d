#include "store/collection.h"

#include "store/settled_open.h"

namespace store {

base::Status OpenCollection(const std::string& dir, Collection& collection,
                            platform::FileSystem& files) {
  const std::string base_dir = Shown(dir);
  const std::string text_path = Join(base_dir, kTextFileName);
  const auto identity = [&] {
    platform::FileInfo info;
    (void)files.Look(text_path, platform::Follow::kLinks, info);
    return std::pair(info.device, info.inode);
  };
  // The table first: where there is no collection at all, that is what the
  // message should say. The text file is the one the table was matched
  // with only if no swap renamed another over it meanwhile: then again.
  std::unique_ptr<Engine> table;
  std::unique_ptr<TextFile> text;
  const base::Status opened = OpenWhileNamesSettle(9, identity, kEqualLooks, [&](const auto&) {
    table = MakeLoadedEngine();
    RETURN_IF_ERROR(OpenArticleTable(*table, base_dir));
    return OpenTextFileReadOnly(text_path, text, files);
  });
  RETURN_IF_ERROR(opened);
  collection.table = std::move(table);
  collection.text = std::move(text);
  return base::Status::Ok();
}

base::Status WalkIndex(Engine& table, std::string_view index,
                       const std::function<base::Status(const ArticleRecord&)>& visit) {
  if (!index.empty()) RETURN_IF_ERROR(table.SelectIndex(index));
  RETURN_IF_ERROR(table.MoveFirst());
  ArticleRecord record{};
  for (;;) {
    bool at_end = false;
    RETURN_IF_ERROR(table.EndOfTable(at_end));
    if (at_end) return base::Status::Ok();
    RETURN_IF_ERROR(table.Retrieve(Bytes(record)));
    RETURN_IF_ERROR(visit(record));
    RETURN_IF_ERROR(table.MoveNext());
  }
}

}  // namespace store
