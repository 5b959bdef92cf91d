#include "output.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/text.h"
#include "encoding.h"

namespace torvdb {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// A text field without its blank fill on the right.
std::string_view Unfilled(std::string_view field) {
  const auto last = field.find_last_not_of(' ');
  return last == std::string_view::npos ? std::string_view() : field.substr(0, last + 1);
}

// NUM without the blanks that right-justify it.
std::string Number(const store::ArticleRecord& record) {
  return base::Trim(store::Text(record.NUM));
}

// Appends `c` as \xNN.
void AppendEscaped(std::string& text, char c) {
  const auto byte = static_cast<unsigned char>(c);
  text += "\\x";
  text += kHexDigits[byte >> 4];
  text += kHexDigits[byte & 15];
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

std::string EscapeControls(std::string_view bytes, bool keep_line_ends, bool escape_backslash) {
  std::string shown;
  shown.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    const bool line_end = c == '\t' || c == '\n' || c == '\r';
    if ((byte < 32 || byte == 127) && !(keep_line_ends && line_end)) {
      AppendEscaped(shown, c);
    } else if (c == '\\' && escape_backslash) {
      shown += "\\\\";
    } else {
      shown += c;
    }
  }
  return shown;
}

std::string TerminalSafe(std::string_view bytes, bool utf8) {
  std::string shown;
  shown.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    const auto byte = static_cast<unsigned char>(c);
    const bool line_end = c == '\t' || c == '\n' || c == '\r';
    const auto next = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
    if ((byte < 32 || byte == 127) && !line_end) {
      AppendEscaped(shown, c);
    } else if (utf8 && byte == 0xc2 && next >= 0x80 && next <= 0x9f) {
      // U+0080 to U+009F; any other C2 pair is a character.
      AppendEscaped(shown, c);
      AppendEscaped(shown, bytes[++i]);
    } else if (!utf8 && byte >= 0x80 && byte <= 0x9f) {
      AppendEscaped(shown, c);
    } else {
      shown += c;
    }
  }
  return shown;
}

std::string TerminalStream::Next(std::string_view piece) {
  std::string text = std::move(held_);
  held_.clear();
  text += piece;
  if (utf8_ && !text.empty() && text.back() == '\xc2') {
    held_ = "\xc2";
    text.pop_back();
  }
  return TerminalSafe(text, utf8_);
}

std::string TerminalStream::Finish() { return TerminalSafe(std::exchange(held_, {}), utf8_); }

struct Cp437Converter::Handle {
  iconv_t cd = reinterpret_cast<iconv_t>(-1);
  bool usable() const { return cd != reinterpret_cast<iconv_t>(-1); }
};

Cp437Converter::Cp437Converter(const std::string& codeset) {
  if (codeset == "UTF-8") return;
  handle_ = std::make_unique<Handle>();
  handle_->cd = iconv_open((codeset + "//TRANSLIT").c_str(), "CP437");
}

Cp437Converter::~Cp437Converter() {
  if (handle_ != nullptr && handle_->usable()) iconv_close(handle_->cd);
}

std::string Cp437Converter::Convert(std::string_view cp437) {
  if (handle_ == nullptr) return ConvertCp437ToUtf8(cp437);
  std::string converted;
  if (!handle_->usable()) {
    for (const char c : cp437) converted += static_cast<unsigned char>(c) < 128 ? c : '?';
    return converted;
  }
  iconv(handle_->cd, nullptr, nullptr, nullptr, nullptr);
  // A transliteration may take several bytes; the buffer grows for it.
  converted.resize(cp437.size() * 2 + 16);
  char* in = const_cast<char*>(cp437.data());
  std::size_t in_left = cp437.size();
  std::size_t used = 0;
  while (in_left > 0) {
    char* out = converted.data() + used;
    std::size_t out_left = converted.size() - used;
    const std::size_t result = iconv(handle_->cd, &in, &in_left, &out, &out_left);
    used = converted.size() - out_left;
    if (result != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) {
      converted.resize(converted.size() * 2);
      continue;
    }
    // A character the target has no form for, even transliterated.
    if (used == converted.size()) converted.resize(converted.size() * 2);
    converted[used++] = '?';
    ++in;
    --in_left;
  }
  converted.resize(used);
  return converted;
}

RecordWriter::RecordWriter(Format format, std::ostream& out, const std::string& codeset)
    : format_(format), out_(out), text_(codeset) {}

std::string RecordWriter::Line(const store::ArticleRecord& record) {
  switch (format_) {
    case Format::kText:
      return "Q" + text_.Convert(EscapeControls(Number(record))) + "\t" +
             text_.Convert(EscapeControls(base::Trim(store::Text(record.TITLE))));
    case Format::kTsv: {
      const auto field = [this](std::string_view bytes) {
        return text_.Convert(EscapeControls(bytes, false, true));
      };
      return field(Number(record)) + "\t" + field(Unfilled(store::Text(record.TITLE))) + "\t" +
             field(Unfilled(store::Text(record.PRODUCT))) + "\t" +
             field(Unfilled(store::Text(record.VER))) + "\t" +
             field(Unfilled(store::Text(record.OS))) + "\t" + std::to_string(record.START) + "\t" +
             std::to_string(record.LENGTH);
    }
    case Format::kJson: {
      // The number stays text: 000042 and 42 are different articles.
      nlohmann::ordered_json object;
      object["number"] = ConvertCp437ToUtf8(Number(record));
      object["title"] = ConvertCp437ToUtf8(Unfilled(store::Text(record.TITLE)));
      object["product"] = ConvertCp437ToUtf8(Unfilled(store::Text(record.PRODUCT)));
      object["version"] = ConvertCp437ToUtf8(Unfilled(store::Text(record.VER)));
      object["os"] = ConvertCp437ToUtf8(Unfilled(store::Text(record.OS)));
      object["start"] = record.START;
      object["length"] = record.LENGTH;
      if (with_sources_) {
        int32_t value = 0;
        for (char c : store::Text(record.NUM)) {
          if (c >= '0' && c <= '9') value = value * 10 + (c - '0');
        }
        const auto it = sources_.find(value);
        // Paths are bytes: any that are no UTF-8 are replaced below.
        object["source"] =
            it == sources_.end() ? nlohmann::ordered_json() : nlohmann::ordered_json(it->second);
      }
      // Without a working iconv, bytes from 128 up pass unconverted: replace
      // them rather than throw.
      return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
  }
  return {};
}

void RecordWriter::Write(const store::ArticleRecord& record) { out_ << Line(record) << "\n"; }

}  // namespace torvdb
