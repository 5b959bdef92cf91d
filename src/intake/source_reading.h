// How a source's bytes are read before a format parses them: as text or
// as binary data, and in which encoding.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "intake/intake.h"

namespace intake {

// How much of a file is looked at to tell text from binary data: enough for
// any header block or page head, little enough to cost nothing.
inline constexpr std::size_t kSniffLength = 8192;

// Binary data, not text: a NUL byte, or more than one byte in ten a control
// byte that text does not use.
bool LooksBinary(std::string_view bytes);

// The 1-based line of the first byte of `bytes` that is no part of a valid
// UTF-8 sequence.
int FirstInvalidUtf8Line(std::string_view bytes);

enum class Reading {
  kUtf8,     // the text is in `utf8`, to be converted
  kAsIs,     // the bytes are taken as they stand
  kRefused,  // the encoding named cannot read them: the problem is in `errors`
};

// How a header-format or Markdown source's bytes are read: as UTF-8 when
// they are that, else in the encoding the options name, else as
// windows-1252 with one warning for the file, so a Latin-1 "caf\xe9" comes
// in as "café", never as a code page 437 "cafΘ" nobody asked for.
Reading DecodeSource(std::string_view path, std::string_view bytes, const SourceOptions& options,
                     std::string& utf8, std::vector<SourceProblem>& errors,
                     std::vector<SourceProblem>& warnings);

// A file that is no text: passed over, with a warning that says why.
SourceOutcome Skip(std::string_view path, std::string_view bytes,
                   std::vector<SourceProblem>& warnings);

}  // namespace intake
