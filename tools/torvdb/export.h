// `torvdb export`: a collection back to article source files, one
// header-format file per article, named NUMBER.txt, such that `torvdb build`
// of the directory gives a collection whose articles are byte-identical (all
// fields and bodies, and so the text file).
//
// An article whose bytes survive the round trip through UTF-8 (source.h's
// conversion: no CR LF, no blank at the start of a field, nothing the header
// format would trim) is written in UTF-8, readable and editable anywhere.
// Any other is written in the exact form, "Encoding: cp437" first, its bytes
// as they stand. Each file is read back with the builder's own parser before
// it is written, so an article that could not come back the same is an
// error, never a silent change.
#pragma once

#include <optional>
#include <string>

#include "command.h"
#include "intake/source.h"
#include "store/record.h"

namespace torvdb {

// An article of the collection as a source file would give it: the stored
// fields without their blank fill, NUM's digits without its leading blanks.
intake::Article ArticleFromRecord(const store::ArticleRecord& record, std::string body);

// The source file text for `article`: UTF-8 when that reads back to the same
// bytes, else the exact form (`exact` says which). nullopt when neither
// reads back the same (a field with a line feed, which no builder accepts).
std::optional<std::string> ExportSource(const intake::Article& article, bool& exact);

int RunExport(const Invocation& invocation, const Streams& streams);

}  // namespace torvdb
