// What a command line's folders give as sources, on the fake file system:
// ignore rules nearest first, names of no known kind, links that stay in
// the folder or leave it, and the one name each file keeps however its
// folder is named.
#include "intake/source_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "intake/ignore_rules.h"
#include "support/collection_fixture.h"
#include "support/fake_file_system.h"

namespace intake {
namespace {

using testing_support::FakeFileSystem;

std::vector<std::string> Keys(const SourceFiles& files) {
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < files.size(); ++i) keys.push_back(files.Key(i));
  return keys;
}

TEST(IgnoreRulesTest, GitIgnorePatterns) {
  const struct {
    const char* patterns;
    const char* path;
    bool directory;
    IgnoreRules::Verdict verdict;
  } kCases[] = {
      {"*.erl", "a/b/x.erl", false, IgnoreRules::Verdict::kIgnore},
      {"*.erl", "a/b/x.erl.html", false, IgnoreRules::Verdict::kNone},
      {"/TODO", "TODO", false, IgnoreRules::Verdict::kIgnore},
      {"/TODO", "a/TODO", false, IgnoreRules::Verdict::kNone},
      {"doc/*.src", "doc/x.src", false, IgnoreRules::Verdict::kIgnore},
      {"doc/*.src", "doc/a/x.src", false, IgnoreRules::Verdict::kNone},  // "*" stops at "/"
      {"doc/**/*.src", "doc/a/b/x.src", false, IgnoreRules::Verdict::kIgnore},
      {"doc/**/*.src", "doc/x.src", false, IgnoreRules::Verdict::kIgnore},
      {"**/build", "a/b/build", true, IgnoreRules::Verdict::kIgnore},
      {"a/**", "a/b/c", false, IgnoreRules::Verdict::kIgnore},
      {"build/", "build", false, IgnoreRules::Verdict::kNone},  // directories only
      {"build/", "x/build", true, IgnoreRules::Verdict::kIgnore},
      {"page?.md", "page1.md", false, IgnoreRules::Verdict::kIgnore},
      {"page?.md", "page10.md", false, IgnoreRules::Verdict::kNone},
      {"[a-c]*.md", "b.md", false, IgnoreRules::Verdict::kIgnore},
      {"[!a-c]*.md", "b.md", false, IgnoreRules::Verdict::kNone},
      {"*.html\n!index.html", "index.html", false, IgnoreRules::Verdict::kKeep},
      {"!index.html\n*.html", "index.html", false, IgnoreRules::Verdict::kIgnore},  // last wins
      {"# *.md\n\n", "a.md", false, IgnoreRules::Verdict::kNone},
      {"\\#notes", "#notes", false, IgnoreRules::Verdict::kIgnore},
      {"*.md   ", "a.md", false, IgnoreRules::Verdict::kIgnore},
  };
  for (const auto& c : kCases) {
    IgnoreRules rules;
    rules.AddLines(c.patterns);
    EXPECT_EQ(rules.Match(c.path, c.directory), c.verdict) << c.patterns << " / " << c.path;
  }
}

// A deeper folder's rules win over those above it; a folder left out is
// not entered; a torvdb.yaml's exclude acts as an ignore file beside it.
TEST(SourceFilesTest, NearestIgnoreRulesWinAndExcludedFoldersAreNotEntered) {
  FakeFileSystem fs;
  for (const char* dir : {"/d", "/d/keep", "/d/skip", "/d/erl"}) fs.directories.insert(dir);
  fs.files["/d/.torvdbignore"] = "*.html\nskip/\n";
  fs.files["/d/a.html"] = "";
  fs.files["/d/a.md"] = "";
  fs.files["/d/keep/.torvdbignore"] = "!*.html\n";
  fs.files["/d/keep/b.html"] = "";
  fs.files["/d/skip/.torvdbignore"] = "!*\n";
  fs.files["/d/skip/c.md"] = "";
  fs.files["/d/erl/torvdb.yaml"] = "exclude: [\"*.txt\", \"/only-here.md\"]\n";
  fs.files["/d/erl/x.txt"] = "";
  fs.files["/d/erl/only-here.md"] = "";
  fs.files["/d/erl/y.md"] = "";
  std::vector<SourceProblem> errors;
  const SourceFiles files = CollectSourceFiles(fs, {"/d"}, errors);
  ASSERT_TRUE(errors.empty()) << errors[0].ToString();
  EXPECT_EQ(Keys(files), (std::vector<std::string>{"d/a.md", "d/erl/y.md", "d/keep/b.html"}));
  for (const testing_support::FileCall& call : fs.calls)
    EXPECT_NE(call.path, "/d/skip") << "entered";
}

// A name of no known kind is flagged for a look at its first line; one
// that is no article by name is passed over unread, and counted.
TEST(SourceFilesTest, KindsByNameAndTheFirstLine) {
  EXPECT_EQ(KindOfName("a.HTML"), NameKind::kArticle);
  EXPECT_EQ(KindOfName("a.markdown"), NameKind::kArticle);
  EXPECT_EQ(KindOfName("x.beam"), NameKind::kNoArticle);
  EXPECT_EQ(KindOfName("x.erl"), NameKind::kUnknown);
  EXPECT_EQ(KindOfName("README"), NameKind::kUnknown);
  EXPECT_TRUE(StartsWithKnownHeader("number: 1\nTitle: x\n"));
  EXPECT_TRUE(StartsWithKnownHeader("\xEF\xBB\xBFTitle: x"));
  EXPECT_FALSE(StartsWithKnownHeader("Format: https://example.org/\n"));
  EXPECT_FALSE(StartsWithKnownHeader("-module(x).\nTitle: no\n"));

  FakeFileSystem fs;
  fs.directories.insert("/d");
  fs.files["/d/x.erl"] = "-module(x).\n";
  fs.files["/d/y.beam"] = "FOR1";
  fs.files["/d/z.md"] = "# Z\n";
  std::vector<SourceProblem> errors;
  const SourceFiles files = CollectSourceFiles(fs, {"/d"}, errors);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_TRUE(files.UnknownKind(0));  // x.erl
  EXPECT_FALSE(files.UnknownKind(1));
  EXPECT_EQ(files.passed_over(), 1u);
  int64_t size = 0;
  int64_t mtime = 0;
  ASSERT_TRUE(files.Stat(0, size, mtime));  // from the listing: no look of its own
  EXPECT_EQ(size, 12);
}

// A link to a file outside the folder named is passed over unless asked
// for; one to a file inside is that file's second name, passed over too.
TEST(SourceFilesTest, LinksOutOfTheFolderAreNotFollowed) {
  FakeFileSystem fs;
  fs.directories.insert("/d");
  fs.directories.insert("/etc");
  fs.files["/etc/shadow"] = "root:secret\n";
  fs.files["/d/a.md"] = "# A\n";
  fs.links["/d/shadow.md"] = "/etc/shadow";
  fs.links["/d/again.md"] = "/d/a.md";
  std::vector<SourceProblem> errors;
  const SourceFiles files = CollectSourceFiles(fs, {"/d"}, errors);
  EXPECT_EQ(Keys(files), std::vector<std::string>{"d/a.md"});
  EXPECT_EQ(files.passed_over(), 2u);

  CollectSettings follow;
  follow.follow_links = true;
  const SourceFiles followed = CollectSourceFiles(fs, {"/d"}, errors, follow);
  EXPECT_EQ(Keys(followed), (std::vector<std::string>{"d/a.md", "d/shadow.md"}));
  EXPECT_TRUE(errors.empty());
}

// A folder the collection remembers gives its files the same names
// whether it is named by itself, through a link, by a subfolder or by a
// folder above it; a collection that remembers no folders is read as its
// names say.
TEST(SourceFilesTest, AFileKeepsItsNameHoweverItsFolderIsNamed) {
  FakeFileSystem fs;
  for (const char* dir : {"/w", "/w/docs", "/w/docs/diff", "/w/other"}) fs.directories.insert(dir);
  fs.files["/w/docs/diff/a.html"] = "";
  fs.files["/w/other/b.md"] = "";
  fs.links["/link"] = "/w/docs";
  KnownSources known;
  known.roots["docs/"] = "/w/docs";
  CollectSettings settings;
  settings.known = &known;
  const struct {
    const char* named;
    std::vector<std::string> keys;
  } kCases[] = {
      {"/w/docs", {"docs/diff/a.html"}},
      {"/link", {"docs/diff/a.html"}},
      {"/w/docs/diff", {"docs/diff/a.html"}},
      {"/w", {"docs/diff/a.html", "w/other/b.md"}},
  };
  for (const auto& c : kCases) {
    std::vector<SourceProblem> errors;
    const SourceFiles files = CollectSourceFiles(fs, {c.named}, errors, settings);
    EXPECT_EQ(Keys(files), c.keys) << c.named;
    // A sync of a subfolder covers that subfolder alone.
    EXPECT_EQ(files.Covers("docs/elsewhere.html"), std::string(c.named) != "/w/docs/diff")
        << c.named;
  }

  KnownSources old;
  old.by_path["docs/diff/a.html"] = {};
  settings.known = &old;
  std::vector<SourceProblem> errors;
  const SourceFiles files = CollectSourceFiles(fs, {"/w/docs/diff"}, errors, settings);
  EXPECT_EQ(Keys(files), std::vector<std::string>{"docs/diff/a.html"});
  ASSERT_EQ(files.new_roots().size(), 1u);
  EXPECT_EQ(files.new_roots()[0], (std::pair<std::string, std::string>{"docs/", "/w/docs"}));
}

// Folders listed ahead on threads give the walk what one thread finds:
// the same files in the same order, with their folders' defaults, what the
// ignore rules leave out and what is passed over.
TEST(SourceFilesTest, FoldersListedAheadOnThreadsGiveTheSameFiles) {
  testing_support::TempDir dir;
  const std::string top = dir.File("docs");
  const auto write = [&](const std::string& name, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(top + "/" + name).parent_path());
    std::ofstream(top + "/" + name, std::ios::binary) << bytes;
  };
  write("torvdb.yaml", "product: P\nversion: \"1\"\nos: Linux\n");
  write(".torvdbignore", "skipped/\n*.tmp\n");
  for (int d = 0; d < 12; ++d) {
    const std::string sub = "part" + std::to_string(d);
    for (int f = 0; f < 5; ++f) write(sub + "/page" + std::to_string(f) + ".md", "# P\n");
    write(sub + "/deeper/more/page.md", "# P\n");
    write(sub + "/style.css", "p {}\n");
    write(sub + "/x.tmp", "left out\n");
    if (d % 3 == 0) write(sub + "/torvdb.yaml", "product: Q" + std::to_string(d) + "\n");
    write(sub + ".md", "# beside the folder\n");
  }
  write("skipped/page.md", "# P\n");
  std::string found[2];
  for (const int threads : {1, 3}) {
    std::vector<SourceProblem> errors;
    CollectSettings settings;
    settings.threads = threads;
    const SourceFiles files =
        CollectSourceFiles(platform::RealFileSystem(), {top}, errors, settings);
    EXPECT_TRUE(errors.empty());
    std::string& all = found[threads == 1 ? 0 : 1];
    for (std::size_t i = 0; i < files.size(); ++i) {
      all += files.Path(i) + " " + files.Key(i) + " " +
             files.Defaults(i).defaults.product.value_or("-") + "\n";
    }
    for (const SourceProblem& passed : files.passed_over_files()) all += passed.ToString() + "\n";
  }
  EXPECT_NE(found[0].find("part11/deeper/more/page.md"), std::string::npos);
  EXPECT_EQ(found[0].find("skipped"), std::string::npos);
  EXPECT_EQ(found[0].find("x.tmp"), std::string::npos);
  EXPECT_EQ(found[0], found[1]);
}

}  // namespace
}  // namespace intake
