#include "intake/distinct_titles.h"

#include <filesystem>
#include <map>
#include <utility>

namespace intake {

void DistinctTitles::Note(std::string_view path, SourceFormat format, const Article& article) {
  const std::filesystem::path file(path);
  noted_.push_back({file.parent_path().string(), article.title, article.heading,
                    file.stem().string(), format != SourceFormat::kHeader});
}

std::vector<std::string> DistinctTitles::Titles() const {
  std::vector<std::string> titles(noted_.size());
  std::map<std::pair<std::string_view, std::string_view>, std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < noted_.size(); ++i) {
    if (noted_[i].page) groups[{noted_[i].folder, noted_[i].title}].push_back(i);
  }
  for (const auto& [key, members] : groups) {
    if (members.size() < 2) continue;
    std::map<std::string_view, int> headings;
    for (std::size_t i : members) ++headings[noted_[i].heading];
    for (std::size_t i : members) {
      const Noted& page = noted_[i];
      const bool own_heading =
          !page.heading.empty() && page.heading != page.title && headings[page.heading] == 1;
      std::string title = own_heading ? page.heading : page.name;
      if (title.size() > kTitleWidth) title.resize(kTitleWidth);
      if (title != page.title) titles[i] = std::move(title);
    }
  }
  return titles;
}

}  // namespace intake
