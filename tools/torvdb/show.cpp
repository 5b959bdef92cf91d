#include "show.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/article_number.h"
#include "base/text.h"
#include "intake/encoding.h"
#include "intake/known_sources.h"
#include "intake/source.h"
#include "output.h"
#include "scan/article_file.h"
#include "scan/find_article.h"
#include "store/collection.h"
#include "store/engine.h"
#include "store/record.h"
#include "store/text_file.h"

namespace torvdb {
namespace {

// Sends the body of `record` as stored to `sink`, scan::kArticlePiece
// bytes at a time, so that a long one takes little memory; what lies past
// the end of the file reads as zero bytes, as for the article file.
base::Status SendBody(store::TextFile& text, const store::ArticleRecord& record,
                      const scan::ArticleSink& sink) {
  if (record.START < 1 || record.LENGTH < 0) {
    return base::Status(base::kBadRecordNumber, "START " + std::to_string(record.START) +
                                                    ", LENGTH " + std::to_string(record.LENGTH));
  }
  std::string piece;
  for (int64_t done = 0; done < record.LENGTH;) {
    piece.resize(
        std::min<std::size_t>(scan::kArticlePiece, static_cast<std::size_t>(record.LENGTH - done)));
    RETURN_IF_ERROR(text.Read(record.START + done, piece));
    RETURN_IF_ERROR(sink(piece));
    done += static_cast<int64_t>(piece.size());
  }
  return base::Status::Ok();
}

// Where `show` sends the article: in the locale's encoding (UTF-8 with
// --utf8), or, asked for by name with --cp437, the stored bytes. On a
// terminal every control but tab and line ends shows as \xNN; stored bytes
// are 8-bit text there whatever the locale, so a lone 0x9B (CSI to such a
// terminal) is escaped too.
class ShowOutput {
 public:
  ShowOutput(const Invocation& invocation, const Streams& streams)
      : streams_(streams),
        stored_(invocation.Has("cp437")),
        codeset_(invocation.Has("utf8") ? "UTF-8" : LocaleCodeset()),
        converter_(codeset_),
        terminal_(!stored_ && codeset_ == "UTF-8") {}

  base::Status Write(std::string_view bytes) {
    const std::string converted = stored_ ? std::string() : converter_.Convert(bytes);
    const std::string_view piece = stored_ ? bytes : std::string_view(converted);
    return streams_.out_is_terminal ? Send(terminal_.Next(piece)) : Send(piece);
  }

  base::Status Finish() {
    return streams_.out_is_terminal ? Send(terminal_.Finish()) : base::Status::Ok();
  }

 private:
  base::Status Send(std::string_view bytes) {
    streams_.out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return OutputStatus(streams_.out);
  }

  const Streams& streams_;
  bool stored_;
  std::string codeset_;
  Cp437Converter converter_;
  TerminalStream terminal_;
};

// show --origin: the path of the article's source and, on a second line,
// the address the page gave for itself, if any.
int ShowOrigin(const Streams& streams, store::Engine& table, const store::ArticleRecord& record) {
  intake::KnownSources known;
  if (const base::Status read = intake::ReadKnownSources(table, known); !read.ok()) {
    return Failure(streams, "show", read.Message());
  }
  const int32_t value = base::NumberValue(store::Text(record.NUM));
  const auto* source = intake::SourceOfNumber(known, value);
  if (source == nullptr) {
    return Failure(streams, "show",
                   "the collection does not know where Q" + std::to_string(value) +
                       " came from (it was not built from a source file)");
  }
  // A path and an address are UTF-8 (or bytes of no encoding), not code
  // page 437: printed as given, escaped as every text line is.
  const bool utf8 = LocaleCodeset() == "UTF-8";
  streams.out << Escaped(source->first, utf8) << "\n";
  if (!source->second.origin_url.empty()) {
    streams.out << Escaped(source->second.origin_url, utf8) << "\n";
  }
  streams.out.flush();
  if (const base::Status written = OutputStatus(streams.out); !written.ok()) {
    return Failure(streams, "show", written.Message());
  }
  return kExitOk;
}

}  // namespace

int RunShow(const Invocation& invocation, const Streams& streams) {
  // As any command prints it: Q1238, 1238, 001238 (base/article_number.h).
  int32_t value = 0;
  if (!base::ParseArticleNumber(invocation.operands[0], value)) {
    return UsageError(streams, "show",
                      "the article number is Q and 1 to 6 digits, or the digits, not \"" +
                          intake::Printable(invocation.operands[0]) + "\"");
  }
  const std::string number = std::to_string(value);
  const std::string& dir = invocation.collection;
  store::Collection collection;
  if (const base::Status opened = store::OpenCollection(dir, collection, *invocation.files);
      !opened.ok()) {
    return Failure(streams, "show",
                   "cannot open the collection in " + dir + ": " + opened.Message());
  }
  // The program's own lookup takes the digits as stored; the collection
  // holds them as the source wrote them (42 or 000042), so each form of
  // the value is tried.
  store::ArticleRecord record{};
  bool found = false;
  base::Status status = base::Status::Ok();
  for (const std::string& form : base::NumberForms(value)) {
    status = scan::FindArticle(*collection.table, form, record, found);
    if (!status.ok()) return Failure(streams, "show", status.Message());
    if (found) break;
  }
  if (!found) {
    return Failure(streams, "show",
                   "Document number Q" + number + " does not exist in the database");
  }
  if (invocation.Has("origin")) return ShowOrigin(streams, *collection.table, record);
  ShowOutput output(invocation, streams);
  const scan::ArticleSink sink = [&output](std::string_view bytes) { return output.Write(bytes); };
  status = invocation.Has("body") ? SendBody(*collection.text, record, sink)
                                  : scan::WriteArticleFile(*collection.text, record, sink);
  if (status.ok()) status = output.Finish();
  if (!status.ok()) return Failure(streams, "show", "Q" + number + ": " + status.Message());
  return kExitOk;
}

}  // namespace torvdb
