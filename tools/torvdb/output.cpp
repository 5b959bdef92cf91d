#include "output.h"

#include <langinfo.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <streambuf>
#include <utility>

#include "base/article_number.h"
#include "base/text.h"
#include "intake/encoding.h"

namespace torvdb {
namespace {

// A text field without its blank fill on the right.
std::string_view Unfilled(std::string_view field) {
  const auto last = field.find_last_not_of(' ');
  return last == std::string_view::npos ? std::string_view() : field.substr(0, last + 1);
}

// NUM without the blanks that right-justify it.
std::string Number(const store::ArticleRecord& record) {
  return base::Trim(store::Text(record.NUM));
}

void AppendEscaped(std::string& text, char c) {
  base::AppendHexEscape(text, static_cast<unsigned char>(c));
}

}  // namespace

bool ParseFormat(std::string_view name, Format& format) {
  if (name == "text") {
    format = Format::kText;
  } else if (name == "tsv") {
    format = Format::kTsv;
  } else if (name == "json") {
    format = Format::kJson;
  } else {
    return false;
  }
  return true;
}

bool FormatOption(const Invocation& invocation, Format& format, std::string& error) {
  const std::string name = invocation.Value("format", "text");
  if (ParseFormat(name, format)) return true;
  error = "--format is text, tsv or json, not \"" + name + "\"";
  return false;
}

base::Status OutputStatus(const std::ostream& out) {
  if (out) return base::Status::Ok();
  return base::FromErrno(errno != 0 ? errno : EIO, "standard output");
}

std::string LocaleCodeset() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr && *codeset != '\0' ? codeset : "ANSI_X3.4-1968";
}

std::string Escaped(std::string_view text, bool utf8, bool keep_tab) {
  std::string shown;
  shown.reserve(text.size());
  // Most text holds nothing to escape: copy the runs between escapes whole.
  std::size_t run = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte >= 0x20 && byte < 0x7F && byte != '\\') || (byte == '\t' && keep_tab)) {
      ++i;
      continue;
    }
    std::size_t length = 1;
    bool escape = true;
    if (byte >= 0x80) {
      char32_t code_point = 0;
      const std::size_t decoded = utf8 ? base::DecodeUtf8(text.substr(i), code_point) : 0;
      if (decoded > 0) {
        length = decoded;
        escape = code_point < 0xA0 || base::IsInvisibleFormat(code_point);
      } else {
        escape = utf8 || byte < 0xA0;
      }
    }
    if (!escape) {
      i += length;
      continue;
    }
    shown.append(text.substr(run, i - run));
    if (byte == '\\') {
      shown += "\\\\";
    } else {
      for (std::size_t k = 0; k < length; ++k) AppendEscaped(shown, text[i + k]);
    }
    i += length;
    run = i;
  }
  shown.append(text.substr(run));
  return shown;
}

namespace {

bool IsC0Control(unsigned char byte) {
  return (byte < 32 || byte == 127) && byte != '\t' && byte != '\n' && byte != '\r';
}

// The length of the start of a UTF-8 sequence that `tail` (the end of a
// piece) could be, if more bytes followed; 0 when it is none.
std::size_t IncompleteSequence(std::string_view tail) {
  for (std::size_t back = 1; back <= 3 && back <= tail.size(); ++back) {
    const auto lead = static_cast<unsigned char>(tail[tail.size() - back]);
    if ((lead & 0xC0) == 0x80) continue;  // a continuation: look further back
    const std::size_t needed = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    return needed > back && lead <= 0xF4 ? back : 0;
  }
  return 0;
}

}  // namespace

std::string TerminalSafe(std::string_view bytes, bool utf8) {
  std::string shown;
  shown.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte < 0x80 || !utf8) {
      const bool c1 = !utf8 && byte >= 0x80 && byte <= 0x9f;
      if (IsC0Control(byte) || c1) {
        AppendEscaped(shown, bytes[i]);
      } else {
        shown += bytes[i];
      }
      ++i;
      continue;
    }
    // A C1 control in UTF-8 (U+0080 to U+009F) or a byte of no character
    // shows as its bytes; any other sequence is a character.
    char32_t code_point = 0;
    const std::size_t length = base::DecodeUtf8(bytes.substr(i), code_point);
    if (length == 0 || code_point <= 0x9f) {
      for (std::size_t k = 0; k < std::max<std::size_t>(length, 1); ++k) {
        AppendEscaped(shown, bytes[i + k]);
      }
    } else {
      shown.append(bytes.substr(i, length));
    }
    i += std::max<std::size_t>(length, 1);
  }
  return shown;
}

std::string TerminalStream::Next(std::string_view piece) {
  std::string text = std::move(held_);
  held_.clear();
  text += piece;
  if (const std::size_t held = utf8_ ? IncompleteSequence(text) : 0; held > 0) {
    held_ = text.substr(text.size() - held);
    text.resize(text.size() - held);
  }
  return TerminalSafe(text, utf8_);
}

std::string TerminalStream::Finish() { return TerminalSafe(std::exchange(held_, {}), utf8_); }

// Holds what is written in its own buffer and passes it on made safe when
// that fills and at each flush; a failed write of the target fails the
// stream.
class TerminalGuard::Buffer : public std::streambuf {
 public:
  Buffer(std::streambuf* target, bool utf8) : target_(target), stream_(utf8) {
    setp(held_.data(), held_.data() + held_.size());
  }
  std::streambuf* target() const { return target_; }
  bool Finish() { return Drain() && Send(stream_.Finish()) && target_->pubsync() == 0; }

 protected:
  int_type overflow(int_type c) override {
    if (!Drain()) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
  }
  int sync() override { return Drain() && target_->pubsync() == 0 ? 0 : -1; }

 private:
  bool Drain() {
    const std::string_view pending(pbase(), static_cast<std::size_t>(pptr() - pbase()));
    setp(held_.data(), held_.data() + held_.size());
    return Send(stream_.Next(pending));
  }
  bool Send(const std::string& shown) {
    const auto size = static_cast<std::streamsize>(shown.size());
    return target_->sputn(shown.data(), size) == size;
  }

  std::streambuf* target_;
  TerminalStream stream_;
  std::array<char, 16384> held_;
};

TerminalGuard::TerminalGuard(std::ostream& stream, bool terminal, bool utf8) : stream_(stream) {
  if (!terminal) return;
  buffer_ = std::make_unique<Buffer>(stream.rdbuf(), utf8);
  stream.rdbuf(buffer_.get());
}

TerminalGuard::~TerminalGuard() {
  if (buffer_ == nullptr) return;
  stream_.flush();
  if (!buffer_->Finish()) stream_.setstate(std::ios::badbit);
  stream_.rdbuf(buffer_->target());
}

namespace {

// Printable ASCII: the same characters in code page 437 as in ASCII.
bool PrintableAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F;
  });
}

}  // namespace

RecordWriter::RecordWriter(Format format, std::ostream& out, const std::string& codeset)
    : format_(format), out_(out), text_(codeset), utf8_(codeset == "UTF-8") {
  // Most fields are plain ASCII, and most encodings hold it as it is: such
  // a field needs no conversion (a search that lists every hit converted
  // each one through iconv). Asked once here, so an encoding that does not
  // keep ASCII still converts every field.
  std::string ascii;
  for (int c = 0x20; c < 0x7F; ++c) ascii += static_cast<char>(c);
  ascii_kept_ = text_.Convert(ascii) == ascii;
}

std::string RecordWriter::Field(std::string_view cp437) {
  if (ascii_kept_ && PrintableAscii(cp437)) return Escaped(cp437, utf8_);
  return Escaped(text_.Convert(cp437), utf8_);
}

const std::string* RecordWriter::SourceOf(const store::ArticleRecord& record) const {
  const auto it = sources_.find(base::NumberValue(store::Text(record.NUM)));
  return it == sources_.end() ? nullptr : &it->second;
}

namespace {

// A score as the output gives it: four decimals are enough to order by and
// keep the line the same from one machine to the next.
double Rounded(double score) { return std::round(score * 1e4) / 1e4; }

std::string ScoreText(double score) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4f", Rounded(score));
  return text;
}

}  // namespace

std::string RecordWriter::Line(const store::ArticleRecord& record, std::optional<double> score) {
  switch (format_) {
    case Format::kText:
      return "Q" + Field(Number(record)) + "\t" + Field(base::Trim(store::Text(record.TITLE)));
    case Format::kTsv:
      return Field(Number(record)) + "\t" + Field(Unfilled(store::Text(record.TITLE))) + "\t" +
             Field(Unfilled(store::Text(record.PRODUCT))) + "\t" +
             Field(Unfilled(store::Text(record.VER))) + "\t" +
             Field(Unfilled(store::Text(record.OS))) + "\t" + std::to_string(record.START) + "\t" +
             std::to_string(record.LENGTH) + (score ? "\t" + ScoreText(*score) : std::string());
    case Format::kJson: {
      // The number stays text: the digits as the source wrote them (000042).
      nlohmann::ordered_json object;
      object["number"] = intake::ConvertCp437ToUtf8(Number(record));
      object["title"] = intake::ConvertCp437ToUtf8(Unfilled(store::Text(record.TITLE)));
      object["product"] = intake::ConvertCp437ToUtf8(Unfilled(store::Text(record.PRODUCT)));
      object["version"] = intake::ConvertCp437ToUtf8(Unfilled(store::Text(record.VER)));
      object["os"] = intake::ConvertCp437ToUtf8(Unfilled(store::Text(record.OS)));
      object["start"] = record.START;
      object["length"] = record.LENGTH;
      if (score) object["score"] = Rounded(*score);
      if (with_sources_) {
        // Paths are bytes: any that are no UTF-8 are replaced below.
        const std::string* source = SourceOf(record);
        object["source"] =
            source == nullptr ? nlohmann::ordered_json() : nlohmann::ordered_json(*source);
      }
      // Without a working iconv, bytes from 128 up pass unconverted: replace
      // them rather than throw.
      return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
  }
  return {};
}

namespace {

// `field` without the blanks around it.
std::string_view Trimmed(std::string_view field) {
  const auto first = field.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return field.substr(first, field.find_last_not_of(' ') - first + 1);
}

}  // namespace

void RecordWriter::AppendField(std::string_view cp437, std::string& line) {
  if (ascii_kept_ && PrintableAscii(cp437) && cp437.find('\\') == std::string_view::npos) {
    line.append(cp437);  // nothing to convert or escape
  } else {
    line += Field(cp437);
  }
}

void RecordWriter::AppendLine(const store::ArticleRecord& record, std::string& lines) {
  if (format_ != Format::kText) {
    lines += Line(record);
    lines += '\n';
    return;
  }
  // The form of every hit of a long list, as Line would build it.
  lines += 'Q';
  AppendField(Trimmed(store::Text(record.NUM)), lines);
  lines += '\t';
  AppendField(Trimmed(store::Text(record.TITLE)), lines);
  lines += '\n';
}

void RecordWriter::Write(const store::ArticleRecord& record, std::optional<double> score) {
  if (format_ != Format::kText) {
    out_ << Line(record, score) << "\n";
    return;
  }
  // Built in one buffer kept from line to line.
  line_.clear();
  AppendLine(record, line_);
  out_.write(line_.data(), static_cast<std::streamsize>(line_.size()));
}

}  // namespace torvdb
