// The little of HTML's tokenizer that reading a page before it is parsed
// needs (the charset's declaration, where to cut a large page): one markup
// construct at a time, with quoted attribute values and comments read as the
// tokenizer reads them, so a ">" inside a value or a comment ends nothing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace intake {

struct TagAttribute {
  std::string name;  // lower-cased
  std::string value;
};

struct TagToken {
  enum class Kind {
    kStart,    // <name ...>
    kEnd,      // </name ...>
    kComment,  // <!-- ... -->
    kOther,    // <!DOCTYPE ...>, <?xml ...?>, <![CDATA[...]]>
    kText,     // a "<" that starts no markup
  };
  Kind kind = Kind::kText;
  std::string name;            // lower-cased, for kStart and kEnd
  bool self_closing = false;   // <name ... />
  std::size_t attributes = 0;  // how many a start tag has, repeated names counted
  std::size_t end = 0;         // the position after the construct
};

// The construct at `pos`, where `text[pos]` is "<". A construct cut off by
// the end of `text` ends there. Fills `attributes` of a start tag when given.
// "<![CDATA[" opens a section up to "]]>" only in SVG or MathML (`foreign`);
// in HTML it is a bogus comment, which the next ">" ends.
TagToken ReadTag(std::string_view text, std::size_t pos,
                 std::vector<TagAttribute>* attributes = nullptr, bool foreign = false);

// `text` lower-cased in ASCII.
std::string LowerAscii(std::string_view text);

// Blanks as HTML counts them: space, tab, LF, FF, CR.
bool IsHtmlBlank(char c);

// The words of `text` with one blank between them, as a browser shows text.
std::string CollapseBlanks(std::string_view text);

}  // namespace intake
