/*
 * Turns a stored article into the name and the bytes of its article file. ReadBody fetches the
 * body that the record points to, and ArticleFileBytes cuts it into lines and puts the shared
 * Disclaimer after them. Disclaimer is a global that BuildDisclaimer fills, and ArticleFileBytes
 * does so itself when it finds it empty. The functions that return a Status set their output only
 * on success.
 */
#include "search/article_file.h"

#include <algorithm>
#include <new>
#include <span>

#include "base/text.h"

namespace search {

// The size is given here and in the header and counts the end marker, so a line added or dropped
// means changing both.
const std::array<std::string_view, 16> DisclaimerLines = {
    "=============================================================================",
    "",
    "THE ARTICLES IN THIS COLLECTION ARE SUPPLIED `AS THEY STAND`,",
    "FOR INFORMATION ONLY, WITH NO PROMISE OF ANY KIND THAT THEY",
    "ARE CORRECT, COMPLETE, CURRENT OR SUITED TO ANY PURPOSE.",
    "FOLLOWING THE ADVICE IN AN ARTICLE IS AT YOUR OWN RISK. TEST",
    "EVERY CHANGE ON A SPARE SYSTEM AND KEEP A BACKUP OF YOUR DATA",
    "BEFORE YOU TRY IT WHERE IT MATTERS. THE PUBLISHERS AND THE",
    "AUTHORS OF THE ARTICLES ACCEPT NO LIABILITY FOR ANY LOSS OR",
    "DAMAGE THAT COMES FROM THEIR USE, WHETHER DIRECT OR INDIRECT,",
    "INCLUDING LOST DATA, LOST TIME OR LOST INCOME, EVEN WHEN THEY",
    "WERE TOLD THAT SUCH DAMAGE WAS POSSIBLE. WHERE THE LAW DOES",
    "NOT ALLOW THIS LIMIT, IT APPLIES AS FAR AS THE LAW ALLOWS.",
    "",
    "Article data (c) 2026 its publishers.",
    "eof",
};

// Clears first, so a second call does not double the text. The marker itself is not written: 16
// entries give 15 lines.
void BuildDisclaimer() {
  Disclaimer.clear();
  for (std::string_view line : DisclaimerLines) {
    if (line == "eof") break;
    Disclaimer.append(line).append(CrLf);
  }
  std::replace(Disclaimer.begin(), Disclaimer.end(), '`', '"');
}

// The digits are compared directly, which depends on no locale and holds for bytes above 127. As
// only digits pass, NUM can bring no path separator into the name.
base::Status ArticleFileName(const store::ArticleRecord& record, std::string& name) {
  const std::string number = base::Trim(store::Text(record.NUM));
  if (!std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // The message shows NUM untrimmed, with each byte outside printable ASCII as "?", so control
    // bytes do not reach the screen.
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

base::Status ReadBody(store::TextFile& text, const store::ArticleRecord& record,
                      std::string& body) {
  const int32_t start = record.START;
  const int32_t length = record.LENGTH;
  // This must come before the cast to size_t below, which would turn -1 into a huge size.
  if (length < 0) {
    return base::Status(
        base::kBadRecordNumber,
        "LENGTH " + std::to_string(length) + " of article " + base::Trim(store::Text(record.NUM)));
  }
  // LENGTH comes from the collection: a damaged record may ask for more
  // memory than there is, which must stop the program with its error rather
  // than an uncaught exception.
  std::string bytes;
  try {
    bytes.assign(static_cast<std::size_t>(length), ' ');
  } catch (const std::bad_alloc&) {
    return base::Status(base::kOutOfMemory, "LENGTH " + std::to_string(length) + " of article " +
                                                base::Trim(store::Text(record.NUM)));
  }
  // START is not tested here; an error of the read is passed on, and `body` keeps its old value.
  RETURN_IF_ERROR(text.Read(start, std::span<char>(bytes.data(), bytes.size())));
  body = std::move(bytes);
  return base::Status::Ok();
}

std::string ArticleFileBytes(std::string_view body) {
  if (Disclaimer.empty()) BuildDisclaimer();
  std::string file;
  // This is the exact size: each LF gains a CR and the last piece gains CrLf. "a\nb" takes 3 + 1 +
  // 2 = 6 bytes before Disclaimer.
  file.reserve(body.size() + static_cast<std::size_t>(std::count(body.begin(), body.end(), '\n')) +
               CrLf.size() + Disclaimer.size());
  for (;;) {
    // At npos substr takes all that is left, so the last piece is written before the loop ends. An
    // empty body thus gives one empty line.
    const std::size_t end = body.find('\n');
    file.append(body.substr(0, end)).append(CrLf);
    if (end == std::string_view::npos) break;
    body.remove_prefix(end + 1);
  }
  file.append(Disclaimer);
  return file;
}

}  // namespace search
