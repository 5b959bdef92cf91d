// torvdb search against grep on text nobody on this project wrote: the
// licence texts and package copyright files every Debian system carries.
// Each file becomes an article (its bytes the body, one of its lines the
// title); the collection's answers must match grep's.
#include <fnmatch.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "base/text.h"
#include "intake/encoding.h"
#include "intake/source.h"
#include "support/collection_fixture.h"
#include "tool_test_support.h"

namespace torvdb {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using torvdb_testing::ReadBytes;
using torvdb_testing::RunTool;
using torvdb_testing::WriteBytes;

constexpr std::size_t kMaxArticles = 600;
constexpr const char* kOverLimit =
    "torvdb: More than 200 records matched - only first 200 will be shown";

struct CorpusArticle {
  std::string path;  // the original file: the body
  std::string number;
  std::string title;
  std::string product;
  std::string shown_title;  // as torvdb prints the stored title under a UTF-8 locale
};

// What a search prints on standard output, and whether it said on standard
// error that the limit cut the list.
struct Expected {
  std::string out;
  bool over_limit = false;
};

std::vector<std::string> CorpusFiles() {
  std::vector<std::string> files;
  std::error_code error;
  for (const auto& e : fs::directory_iterator("/usr/share/common-licenses", error)) {
    if (fs::is_regular_file(e.path())) files.push_back(e.path().string());
  }
  for (const auto& e : fs::directory_iterator("/usr/share/doc", error)) {
    const fs::path copyright = e.path() / "copyright";
    std::error_code ignored;
    if (fs::is_regular_file(copyright, ignored) && fs::file_size(copyright, ignored) < (1 << 20)) {
      files.push_back(copyright.string());
    }
  }
  std::sort(files.begin(), files.end());
  if (files.size() > kMaxArticles) files.resize(kMaxArticles);
  return files;
}

// One of the file's non-empty lines, control bytes as blanks, cut to the
// title's width: the title as the source file carries it and build reads it.
std::string TitleFrom(const std::string& bytes, std::size_t pick) {
  std::vector<std::string> lines;
  std::istringstream in(bytes);
  for (std::string line; std::getline(in, line);) {
    for (char& c : line) {
      if (static_cast<unsigned char>(c) < 32) c = ' ';
    }
    line = base::Trim(line);
    if (!line.empty()) lines.push_back(line);
  }
  if (lines.empty()) return "Untitled";
  std::string title = lines[pick % lines.size()];
  if (title.size() > intake::kTitleWidth) title.resize(intake::kTitleWidth);
  return base::Trim(title);
}

std::string Padded(std::string text, std::size_t width) {
  text.resize(width, ' ');
  return text;
}

// Runs `command` through the shell and returns what it printed.
std::string Shell(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  while (const std::size_t n = fread(buffer, 1, sizeof(buffer), pipe)) out.append(buffer, n);
  pclose(pipe);
  return out;
}

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

class AgreementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::vector<std::string> files = CorpusFiles();
    if (files.size() < 50) GTEST_SKIP() << "too few licence and copyright files here";
    for (std::size_t i = 0; i < files.size(); ++i) {
      const std::string bytes = ReadBytes(files[i]);
      CorpusArticle a;
      a.path = files[i];
      a.number = std::to_string(i + 1);
      a.title = TitleFrom(bytes, i * 7);
      a.product =
          fs::path(files[i]).parent_path().filename().string().substr(0, intake::kProductWidth);
      WriteBytes(root_.File("src/" + a.number + ".txt"),
                 intake::FormatSource(a.number, a.title, a.product, "", "Debian", bytes));
      titles_ += a.title + "\n";
      articles_.push_back(std::move(a));
    }
    WriteBytes(root_.File("titles.txt"), titles_);
    // --raw: grep reads the files byte for byte, and so must the collection.
    const auto built = RunTool({"build", "--raw", "-C", root_.File("db"), root_.File("src")});
    ASSERT_EQ(built.status, 0) << built.err;
    for (const torvdb_testing::StoredArticle& stored :
         torvdb_testing::ReadCollection(root_.File("db"))) {
      const std::string number = base::Trim(store::Text(stored.record.NUM));
      articles_.at(std::stoul(number) - 1).shown_title =
          intake::ConvertCp437ToUtf8(base::Trim(store::Text(stored.record.TITLE)));
    }
  }

  // grep's answer for the bodies: the files that hold `word`, ignoring the
  // case of ASCII letters, in number order (the order of the text file). A
  // blank in a phrase stands for any run of blanks, tabs and line ends, so
  // grep reads each file whole (-z) and looks for the words as literals
  // with such runs between them.
  Expected ExpectedContent(const std::string& word) {
    std::string pattern;
    for (std::size_t i = 0; i < word.size();) {
      const std::size_t blank = std::min(word.find(' ', i), word.size());
      pattern += "\\Q" + word.substr(i, blank - i) + "\\E";
      i = word.find_first_not_of(' ', blank);
      if (i == std::string::npos) break;
      pattern += "[ \\t\\r\\n]+";
    }
    const bool phrase = word.find(' ') != std::string::npos;
    std::string command = phrase ? "LC_ALL=C grep -l -z -i -P -e " + Quoted(pattern) + " --"
                                 : "LC_ALL=C grep -l -i -F -e " + Quoted(word) + " --";
    for (const CorpusArticle& a : articles_) command += " " + Quoted(a.path);
    const std::string listed = Shell(command);
    std::map<std::string, const CorpusArticle*> by_path;
    for (const CorpusArticle& a : articles_) by_path[a.path] = &a;
    std::vector<const CorpusArticle*> hits;
    std::istringstream in(listed);
    for (std::string path; std::getline(in, path);) hits.push_back(by_path.at(path));
    std::sort(hits.begin(), hits.end(),
              [](auto* a, auto* b) { return std::stoi(a->number) < std::stoi(b->number); });
    return Listing(hits);
  }

  // grep's answer for the titles, in ProductIdx order (PRODUCT, VER, OS,
  // NUM as stored).
  Expected ExpectedTitles(const std::string& word) {
    const std::string listed = Shell("LC_ALL=C grep -n -i -F -e " + Quoted(word) + " -- " +
                                     Quoted(root_.File("titles.txt")));
    std::vector<const CorpusArticle*> hits;
    std::istringstream in(listed);
    for (std::string line; std::getline(in, line);) {
      hits.push_back(&articles_.at(std::stoul(line.substr(0, line.find(':'))) - 1));
    }
    const auto key = [](const CorpusArticle* a) {
      return Padded(a->product, intake::kProductWidth) + Padded("", intake::kVersionWidth) +
             Padded("Debian", intake::kOsWidth) + store::NumKey(a->number);
    };
    std::sort(hits.begin(), hits.end(), [&](auto* a, auto* b) { return key(a) < key(b); });
    return Listing(hits);
  }

  static Expected Listing(const std::vector<const CorpusArticle*>& hits) {
    Expected expected;
    for (std::size_t i = 0; i < hits.size() && i < 200; ++i) {
      expected.out += "Q" + hits[i]->number + "\t" + hits[i]->shown_title + "\n";
    }
    expected.over_limit = hits.size() > 200;
    return expected;
  }

  static void ExpectListing(const torvdb_testing::ToolResult& run, const Expected& expected) {
    EXPECT_EQ(run.status, expected.out.empty() ? 1 : 0) << run.err;
    EXPECT_EQ(run.out, expected.out);
    EXPECT_EQ(run.err.rfind(kOverLimit, 0) == 0, expected.over_limit) << run.err;
  }

  // Titles are printed in the locale's encoding: make it UTF-8.
  torvdb_testing::ScopedEnv locale_{"LC_ALL", "C.UTF-8"};

  TempDir root_;
  std::vector<CorpusArticle> articles_;
  std::string titles_;
};

TEST_F(AgreementTest, ContentSearchFindsWhatGrepFinds) {
  int over_limit = 0;
  int some = 0;
  for (const std::string word :
       {"warranty", "Redistribution", "GNU", "public domain", "Apache", "x11", "ARTISTIC", "zlib",
        "merchantability", "(C)", "perl", "python", "1989", "--", "WITHOUT ANY", "of the",
        "GNU General Public License", "FITNESS FOR A"}) {
    SCOPED_TRACE(word);
    const auto run = RunTool({"search", "--content", word, root_.File("db")});
    const Expected expected = ExpectedContent(word);
    ExpectListing(run, expected);
    over_limit += expected.over_limit;
    some += !expected.out.empty() && !expected.over_limit;
  }
  // The words were chosen to cover both sides of the limit.
  EXPECT_GE(over_limit, 1);
  EXPECT_GE(some, 3);
}

// A line as torvdb prints it, where grep prints it as it stands: a
// backslash doubled, so that a "\xf6" in the text is no escape.
std::string BackslashesDoubled(const std::string& text) {
  std::string doubled;
  for (const char c : text) doubled += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return doubled;
}

// --lines=all gives, under each hit, the lines grep -n gives for its file.
TEST_F(AgreementTest, MatchingLinesAreWhatGrepNumbers) {
  for (const std::string word : {"warranty", "GIT", "(C)", "zlib", "--"}) {
    SCOPED_TRACE(word);
    const auto run =
        RunTool({"search", "--content", word, "--lines=all", "--limit", "0", root_.File("db")});
    // One grep over every file: "PATH:LINE:TEXT", files in the order given.
    std::string command = "LC_ALL=C grep -n -i -F -e " + Quoted(word) + " --";
    for (const CorpusArticle& a : articles_) command += " " + Quoted(a.path);
    std::map<std::string, std::string> by_path;
    std::istringstream in(Shell(command));
    for (std::string line; std::getline(in, line);) {
      const std::size_t path_end = line.find(':');
      const std::size_t number_end = line.find(':', path_end + 1);
      by_path[line.substr(0, path_end)] +=
          line.substr(path_end + 1, number_end - path_end - 1) + ":" +
          BackslashesDoubled(intake::ConvertCp437ToUtf8(line.substr(number_end + 1))) + "\n";
    }
    std::string expected;
    for (const CorpusArticle& a : articles_) {
      const auto found = by_path.find(a.path);
      if (found == by_path.end()) continue;
      expected += "Q" + a.number + "\t" + a.shown_title + "\n";
      std::istringstream lines(found->second);
      for (std::string line; std::getline(lines, line);)
        expected += "Q" + a.number + ":" + line + "\n";
    }
    EXPECT_EQ(run.out, expected);
  }
}

TEST_F(AgreementTest, TitleSearchFindsWhatGrepFinds) {
  int some = 0;
  for (const std::string word : {"copyright", "license", "Files", "GNU", "http", "20", "the", "A",
                                 "Upstream-Name", "software"}) {
    SCOPED_TRACE(word);
    const auto run = RunTool({"search", "--title", word, root_.File("db")});
    const Expected expected = ExpectedTitles(word);
    ExpectListing(run, expected);
    some += !expected.out.empty();
  }
  EXPECT_GE(some, 5);
}

TEST_F(AgreementTest, ShowGivesBackEachFileWithCrLfLines) {
  for (std::size_t i = 0; i < articles_.size(); i += 37) {
    const CorpusArticle& a = articles_[i];
    const auto run = RunTool({"show", "--cp437", a.number, root_.File("db")});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string body = ReadBytes(a.path);
    std::string expected;
    for (char c : body) {
      if (c == '\n') expected += '\r';
      expected += c;
    }
    expected += "\r\n";
    EXPECT_EQ(run.out.substr(0, expected.size()), expected) << a.path;
  }
}

// The letters and digits that make a word, for grep -P on the stored bytes
// (code page 437): those of ASCII and the code page's letters from 128 up.
constexpr const char* kWordClass =
    "[A-Za-z0-9\\x80-\\x9a\\x9f\\xa0-\\xa7\\xe0-\\xeb\\xed\\xee\\xfc]";

// The files of `articles` in which grep finds the Perl pattern of `word`
// (a blank: any run of blanks, tabs and line ends, the whole file read as
// one line), bounded as a whole word when `whole`.
std::set<std::string> GrepFiles(const std::vector<CorpusArticle>& articles, const std::string& word,
                                bool whole) {
  std::string pattern;
  for (std::size_t i = 0; i < word.size();) {
    const std::size_t blank = std::min(word.find(' ', i), word.size());
    pattern += "\\Q" + word.substr(i, blank - i) + "\\E";
    i = word.find_first_not_of(' ', blank);
    if (i == std::string::npos) break;
    pattern += "[ \\t\\r\\n]+";
  }
  if (whole) pattern = std::string("(?<!") + kWordClass + ")" + pattern + "(?!" + kWordClass + ")";
  std::string command = "LC_ALL=C grep -l -z -i -P -e " + Quoted(pattern) + " --";
  for (const CorpusArticle& a : articles) command += " " + Quoted(a.path);
  std::set<std::string> files;
  std::istringstream in(Shell(command));
  for (std::string path; std::getline(in, path);) files.insert(path);
  return files;
}

// --word, --any, --not and the field patterns against grep over the same
// files and fnmatch over their products: the sets the options describe,
// in the text file's order.
TEST_F(AgreementTest, WordsAnyNotAndFieldsFindWhatGrepFinds) {
  struct Case {
    std::vector<std::string> words;  // --content each
    bool whole = false;
    bool any = false;
    std::vector<std::string> none = {};
    std::string product = {};  // a --product pattern, or empty
  };
  const Case cases[] = {
      {{"GNU"}, true},
      {{"C"}, true},  // the one-letter word, not every C in the text
      {{"public domain"}, true},
      {{"GPL"}, true},
      {{"copyright"}, true, false, {}, "lib*"},
      {{"zlib", "perl", "python"}, false, true},
      {{"BSD", "MIT"}, true, true},
      {{"warranty"}, false, false, {"GNU", "Apache"}},
      {{"license", "free"}, true, false, {"GPL", "LGPL"}},
      {{"zlib", "perl"}, true, true, {"python"}, "*-*"},
      {{"software"}, false, false, {}, "?ib*"},
      {{"the"}, false, false, {}, "COMMON-LICENSES"},
  };
  int some = 0;
  for (const Case& k : cases) {
    std::vector<std::string> args = {"search", "--limit", "0"};
    std::string what;
    for (const std::string& word : k.words) {
      args.insert(args.end(), {"--content", word});
      what += word + " ";
    }
    for (const std::string& word : k.none) {
      args.insert(args.end(), {"--not", word});
      what += "-" + word + " ";
    }
    if (k.whole) args.push_back("--word");
    if (k.any) args.push_back("--any");
    if (!k.product.empty()) args.insert(args.end(), {"--product", k.product});
    args.push_back(root_.File("db"));
    SCOPED_TRACE(what + k.product);

    std::vector<std::set<std::string>> holding;
    for (const std::string& word : k.words) holding.push_back(GrepFiles(articles_, word, k.whole));
    std::set<std::string> left_out;
    for (const std::string& word : k.none) left_out.merge(GrepFiles(articles_, word, k.whole));
    std::vector<const CorpusArticle*> hits;
    for (const CorpusArticle& a : articles_) {
      const auto holds = [&a](const std::set<std::string>& files) {
        return files.contains(a.path);
      };
      const bool keywords = k.any ? std::any_of(holding.begin(), holding.end(), holds)
                                  : std::all_of(holding.begin(), holding.end(), holds);
      const bool field =
          k.product.empty() || fnmatch(k.product.c_str(), a.product.c_str(), FNM_CASEFOLD) == 0;
      if (keywords && field && !left_out.contains(a.path)) hits.push_back(&a);
    }
    Expected expected;
    for (const CorpusArticle* hit : hits)
      expected.out += "Q" + hit->number + "\t" + hit->shown_title + "\n";
    ExpectListing(RunTool(args), expected);
    some += !hits.empty();
  }
  EXPECT_GE(some, 10);
}

// Whole words in titles, and several title keywords of which any will do,
// against grep over the titles.
TEST_F(AgreementTest, TitleWordsAndAnyFindWhatGrepFinds) {
  const auto grep_lines = [this](const std::string& pattern) {
    std::set<std::size_t> lines;
    std::istringstream in(Shell("LC_ALL=C grep -n -i -P -e " + Quoted(pattern) + " -- " +
                                Quoted(root_.File("titles.txt"))));
    for (std::string line; std::getline(in, line);)
      lines.insert(std::stoul(line.substr(0, line.find(':'))));
    return lines;
  };
  const auto word = [](const std::string& w) {
    return std::string("(?<!") + kWordClass + ")\\Q" + w + "\\E(?!" + kWordClass + ")";
  };
  struct Case {
    std::vector<std::string> args;
    std::set<std::size_t> lines;
  };
  std::set<std::size_t> any = grep_lines("\\Qzlib\\E");
  any.merge(grep_lines("\\Qperl\\E"));
  const Case cases[] = {
      {{"--title", "GNU", "--word"}, grep_lines(word("GNU"))},
      {{"--title", "A", "--word"}, grep_lines(word("A"))},
      {{"--title", "license", "--word"}, grep_lines(word("license"))},
      {{"--title", "zlib", "--title", "perl", "--any"}, any},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.args[1]);
    std::vector<const CorpusArticle*> hits;
    for (const std::size_t line : k.lines) hits.push_back(&articles_.at(line - 1));
    const auto key = [](const CorpusArticle* a) {
      return Padded(a->product, intake::kProductWidth) + Padded("", intake::kVersionWidth) +
             Padded("Debian", intake::kOsWidth) + store::NumKey(a->number);
    };
    std::sort(hits.begin(), hits.end(), [&](auto* a, auto* b) { return key(a) < key(b); });
    std::vector<std::string> args = {"search", "--limit", "0"};
    args.insert(args.end(), k.args.begin(), k.args.end());
    args.push_back(root_.File("db"));
    Expected expected;
    for (const CorpusArticle* hit : hits)
      expected.out += "Q" + hit->number + "\t" + hit->shown_title + "\n";
    ExpectListing(RunTool(args), expected);
  }
}

}  // namespace
}  // namespace torvdb
