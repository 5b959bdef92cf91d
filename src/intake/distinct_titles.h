// Pages of one folder that share one title ("Long Description" on every
// page a manual's generator made for a long description) cannot be told
// apart in a list of hits. Each such page is titled by what tells it apart:
// its first heading, where that is its own within the group, else its file
// name. Titles that only one page of its folder has stay as they are, and
// so do the titles of header-format sources, which their authors gave.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "intake/intake.h"

namespace intake {

class DistinctTitles {
 public:
  // The next planned article, read from the source at `path` in `format`.
  void Note(std::string_view path, SourceFormat format, const Article& article);

  // Per article noted, in order: the title that tells it apart, or empty
  // where its title stays.
  std::vector<std::string> Titles() const;

 private:
  struct Noted {
    std::string folder;
    std::string title;
    std::string heading;
    std::string name;   // the file name without its extension
    bool page = false;  // Markdown or HTML: titled by what the page says
  };
  std::vector<Noted> noted_;
};

}  // namespace intake
