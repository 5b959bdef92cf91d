#include "scan/find_article.h"

namespace scan {

base::Status FindArticle(store::Engine& table, std::string_view digits,
                         store::ArticleRecord& record, bool& found) {
  found = false;
  RETURN_IF_ERROR(table.SelectIndex(store::kNumIdx));
  // A miss shows up as a failing retrieve below.
  RETURN_IF_ERROR(table.SeekEqual(store::NumKey(digits)));
  // One of the program's two captured errors: whatever the retrieve fails
  // with (85 after a miss), the article counts as not there.
  const base::Status retrieved = table.Retrieve(store::Bytes(record));
  // Damage met on the way is no missing article: it is told as damage.
  if (retrieved.code() == base::kCollectionDamaged) return retrieved;
  found = retrieved.ok();
  return base::Status::Ok();
}

}  // namespace scan
