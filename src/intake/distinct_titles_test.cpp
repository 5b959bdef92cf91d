// Pages of one folder sharing a title, planned for a build: each gets its
// first heading, where that is its own, else its file name; a title that
// only one page of its folder has stays.
#include "intake/distinct_titles.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "intake/build_plan.h"
#include "store/record.h"
#include "support/fake_file_system.h"

namespace intake {
namespace {

using testing_support::FakeFileSystem;

std::string Page(const std::string& title, const std::string& heading) {
  return "<title>" + title + "</title>" + heading + "<p>Some text of its own.</p>";
}

TEST(DistinctTitlesTest, PagesOfOneFolderAndOneTitleAreToldApart) {
  FakeFileSystem fs;
  fs.directories.insert("/docs");
  fs.directories.insert("/docs/ru");
  fs.directories.insert("/docs/en");
  fs.files["/docs/torvdb.yaml"] = "product: aptitude\nversion: \"1\"\nos: Linux\n";
  fs.files["/docs/ru/ld-1.html"] = Page("Long Description", "<h1>kde</h1>");
  fs.files["/docs/ru/ld-2.html"] = Page("Long Description", "<h2>gnome</h2>");
  fs.files["/docs/ru/ld-3.html"] = Page("Long Description", "");
  // The same heading twice tells nothing apart; nor does the title itself.
  fs.files["/docs/ru/ld-4.html"] = Page("Long Description", "<h1>xfce</h1>");
  fs.files["/docs/ru/ld-5.html"] = Page("Long Description", "<h1>xfce</h1>");
  fs.files["/docs/ru/ld-6.html"] = Page("Long Description", "<h1>Long Description</h1>");
  fs.files["/docs/ru/intro.html"] = Page("Introduction", "<h1>Start</h1>");
  // Alone in its folder: as it is; a header-format source's title is its author's.
  fs.files["/docs/en/ld-1.html"] = Page("Long Description", "<h1>kde</h1>");
  fs.files["/docs/en/a.txt"] = "Title: Long Description\n\nbody\n";
  fs.files["/docs/en/b.txt"] = "Title: Long Description\n\nbody\n";
  std::vector<SourceProblem> errors;
  SourceFiles files = CollectSourceFiles(fs, {"/docs"}, errors);
  ASSERT_TRUE(errors.empty());
  SourceOptions options;
  options.unnumbered_ok = true;
  PlanSettings settings;
  settings.kept_bytes = 0;  // bodies read again: the new titles must not look like a change
  PlanReport report;
  const BuildPlan plan = PlanBuild(fs, std::move(files), options, settings, report);
  ASSERT_TRUE(report.errors.empty()) << report.errors[0].ToString();

  std::map<std::string, std::string> titles;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    store::ArticleRecord record;
    std::string body;
    ASSERT_TRUE(plan.Read(i, options, record, body).ok()) << plan.Key(i);
    std::string title(store::Text(record.TITLE));
    titles[plan.Key(i)] = title.substr(0, title.find_last_not_of(' ') + 1);
  }
  const std::map<std::string, std::string> expected = {
      {"docs/en/ld-1.html", "Long Description"},
      {"docs/en/a.txt", "Long Description"},
      {"docs/en/b.txt", "Long Description"},
      {"docs/ru/intro.html", "Introduction"},
      {"docs/ru/ld-1.html", "kde"},
      {"docs/ru/ld-2.html", "gnome"},
      {"docs/ru/ld-3.html", "ld-3"},
      {"docs/ru/ld-4.html", "ld-4"},
      {"docs/ru/ld-5.html", "ld-5"},
      {"docs/ru/ld-6.html", "ld-6"},
  };
  EXPECT_EQ(titles, expected);
}

}  // namespace
}  // namespace intake
