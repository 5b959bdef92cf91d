#include "intake/plan_source.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "intake/known_sources.h"
#include "intake/source.h"
#include "store/collection.h"

namespace intake {
namespace {

constexpr int64_t kHeadLimit = 64 * 1024;
// Sources up to this size are read whole and parsed in memory; a larger one
// in the header format whose body needs no conversion has only its head
// read until its body is written.
constexpr int64_t kWholeFileLimit = 64 * 1024 * 1024;

// Whether the bytes need converting: a byte above 127 or a CR LF pair
// (`last` is the byte before them, and becomes their last).
bool NeedsConverting(std::string_view piece, char& last) {
  // Word by word: a large file is mostly zeros or ASCII, and this runs over
  // every byte of it.
  const std::size_t words = piece.size() / 8;
  uint64_t high = 0;
  for (std::size_t w = 0; w < words; ++w) {
    uint64_t word;
    std::memcpy(&word, piece.data() + w * 8, 8);
    high |= word;
  }
  for (std::size_t i = words * 8; i < piece.size(); ++i)
    high |= static_cast<unsigned char>(piece[i]);
  bool needs = (high & 0x8080808080808080ULL) != 0;
  for (std::size_t cr = piece.find('\r'); !needs && cr != std::string_view::npos;
       cr = piece.find('\r', cr + 1)) {
    needs = cr + 1 < piece.size() && piece[cr + 1] == '\n';
  }
  if (last == '\r' && !piece.empty() && piece[0] == '\n') needs = true;
  if (!piece.empty()) last = piece.back();
  return needs;
}

}  // namespace

base::Status ReadFile(platform::FileSystem& files, const std::string& path, int64_t offset,
                      int64_t length, std::string& bytes) {
  std::unique_ptr<platform::File> file;
  RETURN_IF_ERROR(files.Open(path, platform::OpenMode::kRead, file));
  int64_t file_size = 0;
  RETURN_IF_ERROR(file->Size(file_size));
  if (length == kWholeFile) length = file_size - offset;
  if (offset + length > file_size) {
    return base::Status(base::kDeviceIoError, path + ": the file changed while it was read");
  }
  bytes.resize(static_cast<std::size_t>(length));
  return platform::ReadExactly(*file, offset, bytes, path);
}

base::Status ScanFile(platform::FileSystem& fs, const std::string& path, int64_t size, bool& plain,
                      uint64_t& hash) {
  constexpr int64_t kPiece = 1 << 20;
  std::string piece;
  char last = 0;
  plain = true;
  ContentHasher hasher;
  for (int64_t offset = 0; offset < size; offset += kPiece) {
    RETURN_IF_ERROR(ReadFile(fs, path, offset, std::min(kPiece, size - offset), piece));
    hasher.Update(piece);
    if (plain && NeedsConverting(piece, last)) plain = false;
  }
  hash = hasher.Digest();
  return base::Status::Ok();
}

base::Status PlanOne(platform::FileSystem& fs, SourceOpener& opener, std::size_t index,
                     const std::string& path, bool unknown_kind, Planned& source,
                     const SourceOptions& options, std::string& bytes, PlanReport& report) {
  std::vector<SourceProblem>& errors = report.errors;
  std::vector<SourceProblem>& warnings = report.warnings;
  std::unique_ptr<platform::File> file;
  platform::FileInfo info;
  // Its size and time as looked at before the read: a change while it is
  // read shows at the next look.
  RETURN_IF_ERROR(opener.Open(index, file, info));
  const int64_t size = info.size;
  source.size = size;
  source.mtime_ns = info.modified_ns;
  bytes.resize(static_cast<std::size_t>(std::min(size, kHeadLimit)));
  RETURN_IF_ERROR(platform::ReadExactly(*file, 0, bytes, path));
  if (unknown_kind && !options.format && !StartsWithKnownHeader(bytes)) {
    // A name of no known kind is read only when the file starts as a
    // header-format article does: no source file, license or object file
    // beside a manual is taken for one, and none of its lines is quoted.
    source.passed_over = static_cast<uint8_t>(SetAsideReason::kUnknownKind);
    report.passed_over.push_back(
        {path, 0, "passed over: a name of no known kind, and no header on its first line"});
    return base::Status::Ok();
  }
  const SourceFormat format = options.format.value_or(FormatFromName(path));
  if (size > options.max_source_size) {
    errors.push_back({path, 0, SizeLimitText(size, options.max_source_size)});
    return base::Status::Ok();
  }
  if (size > kWholeFileLimit && format == SourceFormat::kHeader) {
    bool plain = false;
    RETURN_IF_ERROR(ScanFile(fs, path, size, plain, source.hash));
    if (plain || options.raw) {
      int64_t offset = 0;
      if (ParseHeaderOnly(path, bytes, options, source.article, offset, errors, warnings) ==
          SourceOutcome::kArticle) {
        source.parsed = true;
        source.body_offset = offset;
        source.body_length = size - offset;
      }
      return base::Status::Ok();
    }
  }
  if (size > store::kMaxTextLength) {
    errors.push_back({path, 0,
                      "is " + std::to_string(size) + " bytes, more than the " +
                          std::to_string(store::kMaxTextLength) + " a collection's text can hold"});
    return base::Status::Ok();
  }
  if (size > static_cast<int64_t>(bytes.size())) {
    const std::size_t head = bytes.size();
    bytes.resize(static_cast<std::size_t>(size));
    RETURN_IF_ERROR(platform::ReadExactly(*file, static_cast<int64_t>(head),
                                          std::span(bytes).subspan(head), path));
  }
  source.hash = ContentHash(bytes);
  const std::size_t warnings_before = warnings.size();
  const SourceOutcome outcome =
      ParseArticle(path, bytes, options, source.article, errors, warnings);
  if (outcome == SourceOutcome::kArticle) {
    source.parsed = true;
    source.body_length = static_cast<int64_t>(source.article.body.size());
  } else if (outcome == SourceOutcome::kSkipped) {
    source.passed_over = static_cast<uint8_t>(SetAsideReason::kNotText);
    // A page that is no article of its own (a redirect, a page of links
    // only) is counted with the other files passed over and named with
    // --warnings all, not warned of one line each.
    for (std::size_t i = warnings_before; i < warnings.size(); ++i) {
      if (warnings[i].text.starts_with("passed over: ")) {
        report.passed_over.push_back(std::move(warnings[i]));
        warnings.erase(warnings.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
  }
  return base::Status::Ok();
}

uint64_t FieldsHash(const Article& article) {
  std::string all;
  for (const std::string* field :
       {&article.number, &article.title, &article.product, &article.version, &article.os}) {
    all += std::to_string(field->size());
    all += ':';
    all += *field;
  }
  return std::hash<std::string>()(all);
}

bool SetAside(PlanReport& report, std::size_t before, bool keep_going) {
  if (!keep_going || report.errors.size() == before) return false;
  report.skipped.insert(report.skipped.end(), report.errors.begin() + static_cast<long>(before),
                        report.errors.end());
  report.errors.resize(before);
  ++report.skipped_sources;
  return true;
}

base::Status HashSourceFile(platform::FileSystem& fs, const std::string& path, int64_t size,
                            uint64_t& hash) {
  bool plain = false;
  return ScanFile(fs, path, size, plain, hash);
}

}  // namespace intake
