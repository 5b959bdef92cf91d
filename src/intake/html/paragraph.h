// The inline text of the paragraph being read (text.h): its words as they
// come, split where a <br> stands, a link's mark held back to the end of
// the word its text ends in, then laid out as lines (layout.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "intake/html/layout.h"

namespace intake::html {

class Paragraph {
 public:
  // Text into the paragraph. A link's mark waits for the end of the word
  // its text ends in, so the word stays whole: <a>descriptor</a>s reads
  // "descriptors[1]".
  void Append(std::string_view text);
  // A link's mark, shown at the end of the current word.
  void Mark(std::string_view mark) { pending_mark_ += mark; }
  // Ends the current word: a waiting mark goes in.
  void EndWord();
  // A <br>: the paragraph goes on on a line of its own.
  void Break();

  // The paragraph so far, its <br> segments joined and blanks collapsed:
  // for a heading. The paragraph is empty afterwards.
  std::string TakeInline();
  // Lays the paragraph out in `layout`, each <br> segment wrapped on its
  // own; a <br> on a line of its own is an empty line.
  void Flush(Layout& layout);

  // Where the current segment ends, and how many times the paragraph was
  // laid out: a script (<sup>, <sub>) tells by them whether it held a block.
  std::size_t end() const { return inline_.size(); }
  int flushes() const { return flushes_; }
  // The text after `from` in the current segment, cut off.
  std::string CutFrom(std::size_t from);
  // `text` as it stands, at the end of the current segment.
  void AppendExact(std::string_view text) { inline_ += text; }

 private:
  std::vector<std::string> segments_;  // the paragraph so far, split at <br>
  std::string inline_;                 // its current segment
  std::string pending_mark_;           // link marks waiting for the word's end
  int flushes_ = 0;
};

}  // namespace intake::html
