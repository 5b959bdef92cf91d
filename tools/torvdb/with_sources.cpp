#include "with_sources.h"

#include "intake/known_sources.h"

namespace torvdb {

base::Status WithSources(store::Engine& table, RecordWriter& writer) {
  intake::KnownSources known;
  RETURN_IF_ERROR(intake::ReadKnownSources(table, known));
  if (!known.by_path.empty()) writer.SetSources(intake::SourcesByNumber(known));
  return base::Status::Ok();
}

}  // namespace torvdb
