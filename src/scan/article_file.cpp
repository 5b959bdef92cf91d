#include "scan/article_file.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <span>

#include "base/text.h"

namespace scan {

namespace {

// Appends `piece` to `out` with each LF turned into CrLf. Line ends are the
// only bytes that change, so a body converts the same cut into any pieces.
void AppendLines(std::string_view piece, std::string& out) {
  for (;;) {
    const std::size_t end = piece.find('\n');
    if (end == std::string_view::npos) {
      out.append(piece);
      return;
    }
    out.append(piece.substr(0, end)).append(CrLf);
    piece.remove_prefix(end + 1);
  }
}

std::string ArticleOf(const store::ArticleRecord& record) {
  return " of article " + base::Trim(store::Text(record.NUM));
}

// START and LENGTH come from the collection: a damaged record is refused
// before a byte of its file is sent.
base::Status CheckPlace(const store::ArticleRecord& record) {
  if (record.LENGTH < 0) {
    return base::Status(base::kBadRecordNumber,
                        "LENGTH " + std::to_string(record.LENGTH) + ArticleOf(record));
  }
  if (record.START < 1) {
    return base::Status(base::kBadRecordNumber,
                        "START " + std::to_string(record.START) + ArticleOf(record));
  }
  return base::Status::Ok();
}

}  // namespace

base::Status ArticleFileName(const store::ArticleRecord& record, std::string& name) {
  const std::string number = base::Trim(store::Text(record.NUM));
  if (!std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    std::string shown;
    for (char c : store::Text(record.NUM)) {
      shown += (c >= ' ' && c <= '~') ? c : '?';
    }
    return base::Status(base::kBadFileName,
                        "article number \"" + shown + "\" is not a number of digits");
  }
  name = "Q" + number + ".TXT";
  return base::Status::Ok();
}

base::Status WriteArticleFile(store::TextFile& text, const store::ArticleRecord& record,
                              const ArticleSink& sink) {
  RETURN_IF_ERROR(CheckPlace(record));
  const std::size_t length = static_cast<std::size_t>(record.LENGTH);
  std::string piece(std::min(length, kArticlePiece), '\0');
  std::string out;
  out.reserve(2 * kArticlePiece);
  // int64 positions: START + LENGTH may pass what 32 bits hold.
  int64_t position = record.START;
  std::size_t left = length;
  while (left > 0) {
    const std::size_t n = std::min(left, piece.size());
    RETURN_IF_ERROR(text.Read(position, std::span<char>(piece.data(), n)));
    AppendLines(std::string_view(piece.data(), n), out);
    position += static_cast<int64_t>(n);
    left -= n;
    // The end of a short file goes out in the same piece as its last line.
    if (left == 0 && out.size() + CrLf.size() + Disclaimer.size() <= 2 * kArticlePiece) break;
    RETURN_IF_ERROR(sink(out));
    out.clear();
  }
  out.append(CrLf).append(Disclaimer);
  return sink(out);
}

base::Status ReadBody(store::TextFile& text, const store::ArticleRecord& record,
                      std::string& body) {
  RETURN_IF_ERROR(CheckPlace(record));
  // A damaged LENGTH may ask for more memory than there is, which must stop
  // with its error rather than an uncaught exception.
  std::string bytes;
  try {
    bytes.assign(static_cast<std::size_t>(record.LENGTH), ' ');
  } catch (const std::bad_alloc&) {
    return base::Status(base::kOutOfMemory,
                        "LENGTH " + std::to_string(record.LENGTH) + ArticleOf(record));
  }
  RETURN_IF_ERROR(text.Read(record.START, std::span<char>(bytes.data(), bytes.size())));
  body = std::move(bytes);
  return base::Status::Ok();
}

std::string ArticleFileBytes(std::string_view body) {
  std::string file;
  file.reserve(body.size() + static_cast<std::size_t>(std::count(body.begin(), body.end(), '\n')) +
               CrLf.size() + Disclaimer.size());
  AppendLines(body, file);
  file.append(CrLf).append(Disclaimer);
  return file;
}

}  // namespace scan
