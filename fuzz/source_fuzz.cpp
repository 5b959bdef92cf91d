// Fuzzes the article source parser: any bytes as a source file, read the
// way `torvdb build` reads one (its head up to the first empty line), with
// and without cutting long values. The parser must never crash, and what it
// accepts must keep to the record's widths.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const size_t head = torvdb::HeadLength(bytes);
  const std::string_view given = head == std::string_view::npos ? bytes : bytes.substr(0, head);
  for (const bool truncate : {false, true}) {
    torvdb::ArticleSource source;
    std::vector<torvdb::SourceProblem> errors;
    std::vector<torvdb::SourceProblem> warnings;
    const bool ok = torvdb::ParseSource("fuzz.txt", given, static_cast<int64_t>(size), truncate,
                                        source, errors, warnings);
    if (ok && (!torvdb::IsArticleNumber(source.number) ||
               source.title.size() > torvdb::kTitleWidth ||
               source.product.size() > torvdb::kProductWidth ||
               source.version.size() > torvdb::kVersionWidth || source.os.size() > torvdb::kOsWidth ||
               source.body_offset < 0 || source.body_length < 0)) {
      std::abort();
    }
    if (!ok && errors.empty()) std::abort();
  }
  return 0;
}
