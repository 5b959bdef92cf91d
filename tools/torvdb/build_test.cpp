// torvdb build through the real program: what goes in comes back out of the
// engine, every refusal leaves the old collection and writes nothing, and an
// interrupted or failed build leaves no trace.
#include "build.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include "base/text.h"
#include "intake/build_plan.h"
#include "intake/source.h"
#include "intake/source_files.h"
#include "source_plan.h"
#include "store/collection.h"
#include "support/collection_fixture.h"
#include "tool_test_support.h"

namespace torvdb {
namespace {

using testing_support::TempDir;
using torvdb_testing::Entries;
using torvdb_testing::OnlyCollectionFiles;
using torvdb_testing::ReadBytes;
using torvdb_testing::ReadCollection;
using torvdb_testing::RunTool;
using torvdb_testing::WriteBytes;

struct Source {
  std::string file;  // relative to the sources directory
  std::string number, title, product, version, os, body;
  std::optional<std::string> stored = {};  // the body in the collection, when not `body`
};

void WriteSources(const std::string& dir, const std::vector<Source>& sources) {
  for (const Source& s : sources) {
    WriteBytes(dir + "/" + s.file,
               intake::FormatSource(s.number, s.title, s.product, s.version, s.os, s.body));
  }
}

// A small collection already in place, which a refused build must leave
// byte for byte as it is.
class BuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteSources(old_sources(), {{"one.txt", "1", "Old one", "P", "1.0", "O", "old body one\n"},
                                 {"two.txt", "2", "Old two", "P", "1.0", "O", "old body two\n"}});
    const auto built = RunTool({"build", "-C", collection(), old_sources()});
    ASSERT_EQ(built.status, 0) << built.err;
    old_database_ = ReadBytes(collection() + "/torvdb.mdb");
    old_text_ = ReadBytes(collection() + "/torvdb.dat");
  }

  std::string old_sources() const { return root_.File("old"); }
  std::string sources() const { return root_.File("src"); }
  std::string collection() const { return root_.File("db"); }

  void ExpectOldCollectionIntact() {
    EXPECT_EQ(ReadBytes(collection() + "/torvdb.dat"), old_text_);
    const auto articles = ReadCollection(collection());
    ASSERT_EQ(articles.size(), 2u);
    EXPECT_EQ(articles[0].body, "old body one\n");
    EXPECT_EQ(articles[1].body, "old body two\n");
    EXPECT_TRUE(OnlyCollectionFiles(collection()))
        << "stray files: " << testing::PrintToString(Entries(collection()));
  }

  TempDir root_;
  std::string old_database_;
  std::string old_text_;
};

TEST_F(BuildTest, EveryFieldAndBodyReadsBackInNumberOrder) {
  const std::string title75(75, 'T');
  const std::string forty(40, 'x');
  std::string binary_body = "bytes\x01\x7f\x80\xff\r\n and a NUL ";
  binary_body += '\0';
  binary_body += " inside";
  // No UTF-8: read as windows-1252, its euro sign spelt out and its y with
  // diaeresis code page 437's 0x98; controls and the NUL stay.
  std::string binary_stored =
      "bytes\x01\x7f"
      "EUR\x98\n and a NUL ";
  binary_stored += '\0';
  binary_stored += " inside";
  const std::vector<Source> sources = {
      {"b/zeta.txt", "999999", "Six digits", "Prod", "2.0", "OS A", "last body\n"},
      {"a.txt", "42", title75, forty, forty, forty, "line one\nline two\n"},
      {"b/alpha.src", "7", "Blank version", "Prod", "", "OS B", ""},
      {"c.txt", "000100", "Leading zeros", "Prod", "1", "OS", binary_body, binary_stored},
      // Valid UTF-8 (ASCII): CR LF becomes LF.
      {"d.txt", "5", "CR LF body", "Prod", "1", "OS", "one\r\ntwo\r\n", "one\ntwo\n"},
  };
  WriteSources(this->sources(), sources);
  WriteBytes(this->sources() + "/b/.hidden", "not a source");
  const auto built = RunTool({"build", "-C", collection(), this->sources()});
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_NE(built.out.find("5 articles"), std::string::npos) << built.out;

  const auto articles = ReadCollection(collection());
  ASSERT_EQ(articles.size(), sources.size());
  // NumIdx order is the stored NUM ("   100" before "    42"); the bodies
  // lie in ascending number order.
  std::vector<const Source*> by_number;
  for (const Source& s : sources) by_number.push_back(&s);
  std::sort(by_number.begin(), by_number.end(), [](const Source* a, const Source* b) {
    return std::stoi(a->number) < std::stoi(b->number);
  });
  int64_t expected_start = 1;
  for (const Source* s : by_number) {
    const auto found = std::find_if(articles.begin(), articles.end(), [&](const auto& a) {
      return store::Text(a.record.NUM) == store::NumKey(s->number);
    });
    ASSERT_NE(found, articles.end()) << s->number;
    const std::string& body = s->stored.value_or(s->body);
    const store::ArticleRecord expected =
        store::MakeRecord(s->number, s->title, s->product, s->version, s->os,
                          static_cast<int32_t>(expected_start), static_cast<int32_t>(body.size()));
    EXPECT_EQ(found->record, expected);
    EXPECT_EQ(found->body, body) << s->number;
    expected_start += static_cast<int64_t>(body.size());
  }
  EXPECT_EQ(static_cast<int64_t>(ReadBytes(collection() + "/torvdb.dat").size()),
            expected_start - 1);
  EXPECT_TRUE(OnlyCollectionFiles(collection()));

  const auto checked = RunTool({"check", collection()});
  EXPECT_EQ(checked.status, 0) << checked.err;
}

TEST_F(BuildTest, RefusalsNameFileAndLineAndWriteNothing) {
  const std::string long_title(76, 'L');
  const struct {
    std::string name;
    std::vector<Source> sources;
    std::vector<std::string> expected;  // all in the error output
  } kCases[] = {
      {"bad number",
       {{"ok.txt", "10", "T", "P", "V", "O", "b\n"}, {"bad.txt", "12a", "T", "P", "V", "O", ""}},
       {"/bad.txt:1: Number \"12a\" is not 1 to 6 digits"}},
      {"seven digits", {{"bad.txt", "1234567", "T", "P", "V", "O", ""}}, {"/bad.txt:1:"}},
      {"duplicate number",
       {{"first.txt", "77", "T", "P", "V", "O", "a\n"},
        {"second.txt", "077", "T", "P", "V", "O", "b\n"}},
       {"/second.txt:1: Number 077 is already used by ", "/first.txt:1"}},
      {"long title",
       {{"t.txt", "3", long_title, "P", "V", "O", ""}},
       {"/t.txt:2: Title is 76 characters long, more than its 75"}},
      {"long product",
       {{"p.txt", "3", "T", std::string(41, 'P'), "V", "O", ""}},
       {"/p.txt:3: Product is 41 characters long"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(sources());
    WriteSources(sources(), c.sources);
    const auto built = RunTool({"build", "-C", collection(), sources()});
    EXPECT_EQ(built.status, 1);
    for (const std::string& text : c.expected) {
      EXPECT_NE(built.err.find(text), std::string::npos) << built.err;
    }
    EXPECT_NE(built.err.find("nothing was written"), std::string::npos) << built.err;
    ExpectOldCollectionIntact();
  }
}

TEST_F(BuildTest, UnknownAndMissingHeadersAreRefused) {
  WriteBytes(sources() + "/unknown.txt",
             "Number: 5\nTitle: T\nAuthor: someone\nProduct: P\nVersion: V\nOS: O\n\nbody\n");
  WriteBytes(sources() + "/missing.txt", "Number: 6\nTitle: T\nProduct: P\nOS: O\n\nbody\n");
  const auto built = RunTool({"build", "-C", collection(), sources()});
  EXPECT_EQ(built.status, 1);
  EXPECT_NE(built.err.find("/unknown.txt:3: unknown header \"Author\""), std::string::npos)
      << built.err;
  EXPECT_NE(built.err.find("/missing.txt:5: missing header Version"), std::string::npos)
      << built.err;
  EXPECT_NE(built.err.find("refused (2 problems)"), std::string::npos) << built.err;
  ExpectOldCollectionIntact();
}

TEST_F(BuildTest, NoSourcesOrAMissingSourceIsRefused) {
  std::filesystem::create_directories(sources());
  const auto empty = RunTool({"build", "-C", collection(), sources()});
  EXPECT_EQ(empty.status, 1);
  EXPECT_NE(empty.err.find("no article source files found"), std::string::npos) << empty.err;
  const auto missing = RunTool({"build", "-C", collection(), root_.File("nowhere")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("/nowhere: no such file or directory"), std::string::npos)
      << missing.err;
  ExpectOldCollectionIntact();
}

TEST_F(BuildTest, TruncateCutsWithAWarning) {
  WriteSources(sources(), {{"t.txt", "3", std::string(75, 'A') + "BBB", "P", "V", "O", "x\n"}});
  const auto built = RunTool({"build", "--truncate", "-C", collection(), sources()});
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_NE(built.err.find("warning: "), std::string::npos);
  EXPECT_NE(built.err.find("/t.txt:2: Title is 78 characters long"), std::string::npos)
      << built.err;
  const auto articles = ReadCollection(collection());
  ASSERT_EQ(articles.size(), 1u);
  EXPECT_EQ(store::Text(articles[0].record.TITLE), std::string(75, 'A'));
}

// A directory as found on a system: a file that is no article by its name
// is passed over and counted, binary data under any other name is skipped
// with one line that shows none of its bytes, and UTF-8, Markdown and HTML
// sources come in converted. The last line sums up.
TEST_F(BuildTest, MixedSourcesAreConvertedAndBinaryFilesSkipped) {
  const std::string gz("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x1b]0;x\x07\xc3\x28\x9b", 18);
  WriteBytes(sources() + "/NEWS", gz);
  WriteBytes(sources() + "/changelog.gz", gz);
  WriteBytes(sources() + "/a.txt",
             "\xEF\xBB\xBFNumber: 1\r\nTitle: M\u00fcller r\u00e9sum\u00e9 "
             "\u2713\r\nProduct: P\r\nVersion: V\r\nOS: O\r\n\r\n\u00a9 x\r\n");
  WriteBytes(sources() + "/b.md",
             "---\nnumber: 2\ntitle: Mark\u2019s page\nproduct: P\n"
             "version: '1'\nos: O\n---\n\n# Body\n");
  WriteBytes(sources() + "/KB000003.html",
             "<title>Page</title><meta name=product content=P><meta name=version content=1>"
             "<meta name=os content=O><p>Hello&nbsp;there</p>");
  const auto built = RunTool({"build", "--number-from-name", "-C", collection(), sources()});
  ASSERT_EQ(built.status, 0) << built.err;
  for (char c : built.err + built.out) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte != 0x7f)) << "a raw control byte";
  }
  // NEWS, a name of no known kind that does not start with a header, is
  // passed over unread beyond its head, as changelog.gz is by its name.
  EXPECT_EQ(built.err, "torvdb build: warning: " + sources() +
                           "/a.txt:2: \"\u2713\" (U+2713) has no " +
                           "form in code page 437: written as \"?\"\n");
  EXPECT_EQ(built.out, "built " + collection() +
                           ": 3 articles, 28 bytes of text (replaced 2 articles), 1 warning; 2 "
                           "files that are no articles passed over\n");
  const auto articles = ReadCollection(collection());
  ASSERT_EQ(articles.size(), 3u);
  EXPECT_EQ(base::Trim(store::Text(articles[0].record.TITLE)), "M\x81ller r\x82sum\x82 ?");
  EXPECT_EQ(articles[0].body, "(C) x\n");
  EXPECT_EQ(base::Trim(store::Text(articles[1].record.TITLE)), "Mark's page");
  EXPECT_EQ(articles[1].body, "Body\n====\n");  // Markdown read as text
  EXPECT_EQ(store::Text(articles[2].record.NUM), "     3");
  // A no-break space is a blank, as a search needs it.
  EXPECT_EQ(articles[2].body, "Hello there\n");

  // --strict refuses the character without a form; nothing is written.
  const auto strict =
      RunTool({"build", "--strict", "--number-from-name", "-C", collection(), sources()});
  EXPECT_EQ(strict.status, 1);
  EXPECT_NE(strict.err.find("a.txt:2: \"\u2713\" (U+2713) has no form"), std::string::npos)
      << strict.err;
  EXPECT_EQ(ReadCollection(collection()).size(), 3u);

  const auto bad_format =
      RunTool({"build", "--input-format", "pdf", "-C", collection(), sources()});
  EXPECT_EQ(bad_format.status, 2);
}

// A large source is read only up to its body when nothing in it needs
// converting; one CR LF at its very end is enough to have it converted.
TEST_F(BuildTest, LargeSourcesAreConvertedOnlyWhenTheyNeedIt) {
  const int64_t size = int64_t{65} << 20;
  for (const char* name : {"plain.txt", "crlf.txt"}) {
    const std::string path = sources() + "/" + name;
    WriteBytes(path, intake::FormatSource(name[0] == 'p' ? "1" : "2", name, "P", "V", "O", ""));
    ASSERT_EQ(truncate(path.c_str(), size), 0);
    std::ofstream(path, std::ios::app | std::ios::binary) << (name[0] == 'p' ? "end\n" : "end\r\n");
  }
  // Past the default size limit, which refuses what must be read whole.
  const auto built = RunTool({"build", "--max-source-size", "100M", "-C", collection(), sources()});
  ASSERT_EQ(built.status, 0) << built.err;
  const auto articles = ReadCollection(collection());
  ASSERT_EQ(articles.size(), 2u);
  const int64_t head =
      static_cast<int64_t>(intake::FormatSource("1", "plain.txt", "P", "V", "O", "").size());
  // "crlf.txt" is a title one shorter than "plain.txt".
  for (std::size_t i = 0; i < articles.size(); ++i) {
    const auto& article = articles[i];
    EXPECT_EQ(article.record.LENGTH, size - head + static_cast<int64_t>(i) + 4);
    EXPECT_EQ(article.body.substr(article.body.size() - 5), std::string("\0end\n", 5));
  }
  const auto raw =
      RunTool({"build", "--raw", "--max-source-size", "100M", "-C", collection(), sources()});
  ASSERT_EQ(raw.status, 0) << raw.err;  // nothing to convert: read only up to the body
  const auto raw_articles = ReadCollection(collection());
  ASSERT_EQ(raw_articles.size(), 2u);
  EXPECT_EQ(raw_articles[1].record.LENGTH, size - head + 1 + 5);
  EXPECT_EQ(raw_articles[1].body.substr(raw_articles[1].body.size() - 5), "end\r\n");
}

// Sparse files make a text file past 2 GiB without writing one.
TEST_F(BuildTest, TextPastTwoGibibytesIsRefusedBeforeWriting) {
  const int64_t size = int64_t{3} << 29;  // 1.5 GiB each
  for (const char* name : {"a.txt", "b.txt"}) {
    const std::string path = sources() + "/" + name;
    WriteBytes(path, intake::FormatSource(name[0] == 'a' ? "1" : "2", "Huge", "P", "V", "O", "x"));
    ASSERT_EQ(truncate(path.c_str(), size), 0);
  }
  // A limit past what a text file holds: the text's own limit refuses.
  const auto built = RunTool({"build", "--max-source-size", "4G", "-C", collection(), sources()});
  EXPECT_EQ(built.status, 1);
  EXPECT_NE(built.err.find("/b.txt:7: with this body the text file would hold"), std::string::npos)
      << built.err;
  EXPECT_NE(built.err.find("past the 2147483647"), std::string::npos) << built.err;
  ExpectOldCollectionIntact();
}

// A text file of exactly the most bytes leaves no position for even an
// empty body after it: START would pass a signed 32-bit number.
TEST_F(BuildTest, AnEmptyBodyAfterAFullTextFileIsRefusedBeforeWriting) {
  const std::string full = sources() + "/a.txt";
  const std::string head = intake::FormatSource("1", "Full", "P", "V", "O", "");
  WriteBytes(full, head);
  ASSERT_EQ(truncate(full.c_str(), static_cast<off_t>(head.size()) + store::kMaxTextLength), 0);
  WriteBytes(sources() + "/b.txt", intake::FormatSource("2", "Empty", "P", "V", "O", ""));
  const auto built = RunTool({"build", "--max-source-size", "3G", "-C", collection(), sources()});
  EXPECT_EQ(built.status, 1);
  EXPECT_NE(built.err.find("/b.txt:7: with this body"), std::string::npos) << built.err;
  ExpectOldCollectionIntact();
}

// A source that vanishes or changes between checking and writing fails the
// build half way: the builder's files go, the old collection stays. No body
// is kept, so each is read and parsed again when written.
TEST_F(BuildTest, AFailureHalfWayLeavesTheOldCollection) {
  const struct {
    std::string name;
    std::string changed;  // the new bytes of s115.txt; empty: it goes
    int code;
  } kCases[] = {
      {"vanished", "", base::kFileNotFound},
      {"title changed, same size",
       intake::FormatSource("15", "X", "P", "V", "O", std::string(1000, 'b')),
       base::kDeviceIoError},
      {"body grew", intake::FormatSource("15", "T", "P", "V", "O", std::string(1001, 'b')),
       base::kDeviceIoError},
      {"number moved a line",
       "Title: T\nNumber: 15\nProduct: P\nVersion: V\nOS: O\n\n" + std::string(1000, 'b'),
       base::kDeviceIoError},
  };
  for (const auto& c : kCases) {
    for (const int threads : {1, 4}) {
      SCOPED_TRACE(c.name + " " + std::to_string(threads));
      std::filesystem::remove_all(this->sources());
      std::vector<Source> sources;
      for (int i = 1; i <= 20; ++i) {
        sources.push_back({"s" + std::to_string(100 + i) + ".txt", std::to_string(i), "T", "P", "V",
                           "O", std::string(1000, 'b')});
      }
      WriteSources(this->sources(), sources);
      std::vector<intake::SourceProblem> errors;
      const auto files =
          intake::CollectSourceFiles(platform::RealFileSystem(), {this->sources()}, errors);
      intake::PlanSettings settings;
      settings.kept_bytes = 0;
      settings.threads = threads;
      intake::PlanReport report;
      const auto articles =
          intake::PlanBuild(platform::RealFileSystem(), files, {}, settings, report);
      ASSERT_TRUE(errors.empty());
      ASSERT_TRUE(report.errors.empty());
      ASSERT_EQ(articles.size(), 20u);
      if (c.changed.empty()) {
        std::filesystem::remove(this->sources() + "/s115.txt");
      } else {
        WriteBytes(this->sources() + "/s115.txt", c.changed);
      }
      const base::Status written =
          WriteCollection(platform::RealFileSystem(), collection(), articles, {});
      EXPECT_EQ(written.code(), c.code) << written;
      ExpectOldCollectionIntact();
    }
  }
}

// Whether a body was kept from checking or read again when written, and
// wherever the plan keeps its records, the collection is the same, byte for
// byte, in number order whatever the order of the files.
TEST_F(BuildTest, EveryBodyBudgetWritesTheSameCollection) {
  std::vector<Source> sources;
  for (int i = 1; i <= 60; ++i) {
    const int number = (i * 37) % 61;
    sources.push_back(
        {"d" + std::to_string(i % 3) + "/s" + std::to_string(i) + ".txt", std::to_string(number),
         "Title " + std::to_string(i), "P", "V", "O",
         std::string(static_cast<std::size_t>(i * 10), static_cast<char>('a' + i % 26))});
  }
  WriteSources(this->sources(), sources);
  std::optional<std::string> database;
  std::optional<std::string> text;
  // With several threads the bodies are read back and placed in the text
  // by the threads, run by run.
  for (const int threads : {1, 4}) {
    for (const int64_t budget : {int64_t{0}, int64_t{5000}, intake::kKeptBodyBudget}) {
      for (const std::string& temp_dir : {std::string(), root_.File("plan")}) {
        SCOPED_TRACE(std::to_string(threads) + " " + std::to_string(budget) + " " + temp_dir);
        std::filesystem::create_directories(root_.File("plan"));
        std::vector<intake::SourceProblem> errors;
        intake::PlanSettings settings;
        settings.temp_dir = temp_dir;
        settings.kept_bytes = budget;
        settings.threads = threads;
        intake::PlanReport report;
        const auto articles = intake::PlanBuild(
            platform::RealFileSystem(),
            intake::CollectSourceFiles(platform::RealFileSystem(), {this->sources()}, errors), {},
            settings, report);
        ASSERT_TRUE(errors.empty());
        ASSERT_TRUE(report.errors.empty());
        ASSERT_EQ(articles.size(), 60u);
        std::filesystem::remove_all(collection());
        ASSERT_TRUE(WriteCollection(platform::RealFileSystem(), collection(), articles, {}).ok());
        const auto stored = ReadCollection(collection());
        ASSERT_EQ(stored.size(), 60u);
        for (std::size_t i = 0; i < stored.size(); ++i) {
          EXPECT_EQ(std::string(store::Text(stored[i].record.NUM)),
                    store::NumKey(std::to_string(i + 1)));
        }
        if (!database) {
          database = ReadBytes(collection() + "/torvdb.mdb");
          text = ReadBytes(collection() + "/torvdb.dat");
        }
        EXPECT_EQ(ReadBytes(collection() + "/torvdb.mdb"), *database);
        EXPECT_EQ(ReadBytes(collection() + "/torvdb.dat"), *text);
        EXPECT_TRUE(std::filesystem::is_empty(root_.File("plan")));
      }
    }
  }
}

// SIGINT, SIGTERM or SIGHUP while a large collection is being written: the
// program removes its temporary files and exits 128 + the signal; the old
// collection still works.
TEST_F(BuildTest, InterruptedBuildLeavesTheOldCollection) {
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    const int null_fd = open("/dev/null", O_WRONLY);
    const pid_t pid = torvdb_testing::StartTool(
        {"sample", "--articles", "1000000", "-C", collection()}, null_fd, null_fd);
    close(null_fd);
    // Wait until the new text file is growing, so the signal lands mid-build.
    // A deadline a loaded machine keeps; the wait ends as soon as it can.
    bool writing = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!writing && std::chrono::steady_clock::now() < deadline) {
      for (const std::string& name : Entries(collection())) {
        std::error_code ignored;
        if (name.rfind(".torvdb.dat.tmp", 0) != 0) continue;
        const auto size = std::filesystem::file_size(collection() + "/" + name, ignored);
        if (!ignored && size > 1000000) writing = true;
      }
      if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(writing) << "the build never started writing";
    kill(pid, signal_number);
    int wait_status = 0;
    waitpid(pid, &wait_status, 0);
    ASSERT_TRUE(WIFEXITED(wait_status)) << "ended by a signal, not by its handler";
    EXPECT_EQ(WEXITSTATUS(wait_status), 128 + signal_number);
    ExpectOldCollectionIntact();
    const auto checked = RunTool({"check", collection()});
    EXPECT_EQ(checked.status, 0) << checked.err;
  }
}

// Title, product, version, OS and number of each article, by number.
std::map<int, std::vector<std::string>> Fields(const std::string& collection) {
  std::map<int, std::vector<std::string>> fields;
  for (const auto& article : ReadCollection(collection)) {
    const store::ArticleRecord& r = article.record;
    fields[std::stoi(base::Trim(store::Text(r.NUM)))] = {
        base::Trim(store::Text(r.TITLE)), base::Trim(store::Text(r.PRODUCT)),
        base::Trim(store::Text(r.VER)), base::Trim(store::Text(r.OS))};
  }
  return fields;
}

// A manual's folder as it is shipped: pages without numbers or fields,
// Markdown without front matter, style sheets and images beside them, and
// a torvdb.yaml at the top and one below that changes the version.
TEST_F(BuildTest, AFolderOfDocumentsAsTheyAreComesIn) {
  const std::string manual = root_.File("manual");
  WriteBytes(manual + "/torvdb.yaml",
             "product: Example Writer\nversion: \"2.1\"\n"
             "title-strip: \" \u2014 Example Writer manual\"\n");
  WriteBytes(manual + "/index.html",
             "<title>Contents \u2014 Example Writer manual</title><p>Start here.</p>");
  WriteBytes(manual + "/install.md", "Installing\n==========\n\nRun the installer.\n");
  WriteBytes(manual + "/style.css", "p { margin: 0 }\n");
  WriteBytes(manual + "/logo.PNG", "\x89PNG\r\n");
  WriteBytes(manual + "/old/torvdb.yaml", "version: \"1.0\"\nos: Example OS 2\n");
  WriteBytes(manual + "/old/notes.md", "Nothing but text.\n");
  WriteBytes(manual + "/old/page.html", "<h1>First heading</h1><p>x</p>");
  const auto built = RunTool({"build", "--os", "Linux", "-C", collection(), manual});
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_EQ(built.err, "");
  EXPECT_NE(built.out.find(": 4 articles, "), std::string::npos) << built.out;
  EXPECT_NE(built.out.find("; 2 files that are no articles passed over\n"), std::string::npos)
      << built.out;
  // Numbered in name order above the numbers the collection held (1, 2).
  const std::map<int, std::vector<std::string>> expected = {
      {3, {"Contents", "Example Writer", "2.1", "Linux"}},
      {4, {"Installing", "Example Writer", "2.1", "Linux"}},
      {5, {"notes", "Example Writer", "1.0", "Example OS 2"}},
      {6, {"First heading", "Example Writer", "1.0", "Example OS 2"}},
  };
  EXPECT_EQ(Fields(collection()), expected);

  // Built again, with a page more, one gone and one that now names its
  // number: every page keeps its number, the new one takes the next, and
  // the number of the one gone is not given again.
  WriteBytes(manual + "/a-new.md", "# New page\n");
  std::filesystem::remove(manual + "/old/notes.md");
  WriteBytes(manual + "/install.md", "---\nnumber: 40\n---\nInstalling\n===\n");
  const auto again = RunTool({"build", "--os", "Linux", "-C", collection(), manual});
  ASSERT_EQ(again.status, 0) << again.err;
  const auto rebuilt = Fields(collection());
  std::vector<std::pair<int, std::string>> titles;
  for (const auto& [number, values] : rebuilt) titles.push_back({number, values[0]});
  EXPECT_EQ(titles,
            (std::vector<std::pair<int, std::string>>{
                {3, "Contents"}, {6, "First heading"}, {40, "Installing"}, {41, "New page"}}));
  ASSERT_EQ(RunTool({"build", "--os", "Linux", "-C", collection(), manual}).status, 0);
  EXPECT_EQ(Fields(collection()), rebuilt);

  // Named on the command line, a file that is no article by name is read
  // as any other, and refused when it is no source.
  const auto named = RunTool({"build", "-C", collection(), manual + "/style.css"});
  EXPECT_EQ(named.status, 1);
  EXPECT_NE(named.err.find("style.css:1: a line that is no header"), std::string::npos)
      << named.err;

  // A torvdb.yaml that says something unknown refuses the build.
  WriteBytes(manual + "/old/torvdb.yaml", "versoin: 3\n");
  const auto misspelt = RunTool({"build", "-C", collection(), manual});
  EXPECT_EQ(misspelt.status, 1);
  EXPECT_NE(misspelt.err.find("old/torvdb.yaml:1: unknown key \"versoin\" (product, version, "
                              "os, title-strip, input-format, max-source-size, no-links, truncate, "
                              "strict, raw, number-from-name, keep-going, follow-links, warnings "
                              "and exclude are known)"),
            std::string::npos)
      << misspelt.err;
}

// --keep-going builds what can be built and lists the rest with their
// places; without it one refusal still refuses the whole build.
TEST_F(BuildTest, KeepGoingLeavesOutRefusedSourcesAndSaysSo) {
  WriteSources(sources(), {{"a.txt", "1", "Good", "P", "V", "O", "a\n"},
                           {"b.txt", "2", std::string(80, 'T'), "P", "V", "O", "b\n"},
                           {"c.txt", "3", "Good too", "P", "V", "O", "c\n"},
                           {"d.txt", "1", "Same number", "P", "V", "O", "d\n"}});
  WriteBytes(sources() + "/e.md", "---\ntitle: [a, list]\n---\nbody\n");
  const auto refused = RunTool({"build", "--product", "P", "--product-version", "V", "--os", "O",
                                "-C", collection(), sources()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("refused (3 problems); nothing was written"), std::string::npos)
      << refused.err;
  ExpectOldCollectionIntact();

  const auto built = RunTool({"build", "--keep-going", "--product", "P", "--product-version", "V",
                              "--os", "O", "-C", collection(), sources()});
  EXPECT_EQ(built.status, 3) << built.err;
  EXPECT_NE(built.out.find(": 2 articles, "), std::string::npos) << built.out;
  const std::string p = "torvdb build: " + sources();
  EXPECT_EQ(built.err, "torvdb build: left out:\n" + p +
                           "/b.txt:2: Title is 80 characters long, more than its 75 (--truncate "
                           "cuts it)\n" +
                           p + "/e.md:2: the value of title is a list or mapping, not text\n" + p +
                           "/d.txt:1: Number 1 is already used by " + sources() + "/a.txt:1\n" +
                           "torvdb build: built 2 articles; skipped 3 sources\n");
  const auto fields = Fields(collection());
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields.at(1)[0], "Good");
  EXPECT_EQ(fields.at(3)[0], "Good too");
}

// A source past --max-source-size is refused before it is read whole:
// even a large front matter costs no memory.
TEST_F(BuildTest, ASourcePastTheSizeLimitIsRefusedUnread) {
  const std::string big = sources() + "/big.md";
  WriteBytes(big, "---\nignored: \"");
  ASSERT_EQ(truncate(big.c_str(), int64_t{17} << 20), 0);
  WriteSources(sources(), {{"a.txt", "1", "Small", "P", "V", "O", "a\n"}});
  const auto refused = RunTool({"build", "-C", collection(), sources()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("/big.md: is 17825792 bytes, more than the 16777216 a source may "
                             "hold (--max-source-size sets the limit)"),
            std::string::npos)
      << refused.err;
  ExpectOldCollectionIntact();
  const auto small =
      RunTool({"build", "--max-source-size", "1K", "-C", collection(), sources() + "/a.txt"});
  EXPECT_EQ(small.status, 0) << small.err;
  const auto bad = RunTool({"build", "--max-source-size", "lots", "-C", collection(), sources()});
  EXPECT_EQ(bad.status, 2);
}

}  // namespace
}  // namespace torvdb
