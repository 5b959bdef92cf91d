// What the text of an HTML page is laid out for (text.h): the screen's
// columns, and whether links are marked, read against which address, and
// the first heading kept.
#pragma once

#include <cstddef>
#include <string>

namespace intake {

inline constexpr std::size_t kTextColumns = 78;

struct HtmlTextOptions {
  bool links = true;          // mark links "[1]" and list their targets at the end
  std::string base_url;       // the page's <base href>, that relative targets are read against
  bool want_heading = false;  // keep the first heading's text (an <h1>'s first)
};

}  // namespace intake
