// The screen operations when the store fails under them: an engine or text
// file error in the middle of a walk ends the operation at once with that
// error (the program's fatal stop takes it from there: see
// src/app/fault_test.cpp), except the one retrieve that retrieval by number
// guards. The store is the in-memory one, failing the call each case names.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "scan/article_file.h"
#include "search/content_search.h"
#include "search/export.h"
#include "search/retrieve.h"
#include "search/title_search.h"
#include "store/engine.h"
#include "store/text_file.h"
#include "support/fake_file_system.h"
#include "support/fake_store.h"
#include "support/fakes.h"
#include "support/screen_text.h"
#include "support/search_fixture.h"

namespace search {
namespace {

using testing_support::EngineOp;
using testing_support::EngineOpName;
using testing_support::FaultyEngine;
using testing_support::FaultyTextFile;
using testing_support::TextOp;
using testing_support::TextOpName;

// The in-memory collection of FaultArticles() as the program's table and text
// file, each behind a fault wrapper.
class StoreFaultTest : public testing_support::FramedConsoleTest {
 protected:
  StoreFaultTest() {
    testing_support::MemoryStore memory =
        testing_support::MemoryStoreOf(search_testing::FaultArticles());
    auto engine = std::make_unique<FaultyEngine>(std::move(memory.table));
    EXPECT_TRUE(store::OpenArticleTable(*engine, "").ok());
    auto text = std::make_unique<FaultyTextFile>(std::move(memory.text));
    engine_ = engine.get();
    text_ = text.get();
    store::ArticleTable = std::move(engine);
    store::ArticleText = std::move(text);
    InstallCommandRunner(&runner_);
  }
  ~StoreFaultTest() override {
    InstallCommandRunner(nullptr);
    store::ArticleTable.reset();
    store::ArticleText.reset();
  }

  FaultyEngine* engine_ = nullptr;
  FaultyTextFile* text_ = nullptr;
  ProgramState state;
  testing_support::FakeCommandRunner runner_;
};

struct FaultCase {
  std::string walk;
  std::vector<std::string> keys;  // each typed character by character
  base::Status (*operation)(ProgramState&);
  std::optional<EngineOp> engine_op;  // else text_op
  TextOp text_op = TextOp::kRead;
  int nth = 1;
  int code = base::kDeviceIoError;
  // Store calls the operation may still make after the failed one: a peek
  // that finds no record asks whether the walk is at its end.
  int calls_after = 0;
};

std::ostream& operator<<(std::ostream& os, const FaultCase& c) {
  return os << c.walk << ": call " << c.nth << " of "
            << (c.engine_op ? EngineOpName(*c.engine_op) : TextOpName(c.text_op)) << " fails with "
            << c.code;
}

class WalkFaultTest : public StoreFaultTest, public ::testing::WithParamInterface<FaultCase> {};

// The operation returns the injected error unchanged and makes no store
// call after it. Drawing a list or a message would wait for a key that no
// case gives, which the fake keyboard turns into a failure.
TEST_P(WalkFaultTest, EndsTheOperationWithTheError) {
  const FaultCase& c = GetParam();
  if (c.engine_op) {
    engine_->FailNth(*c.engine_op, c.nth, c.code);
  } else {
    text_->FailNth(c.text_op, c.nth, c.code);
  }
  for (const std::string& keys : c.keys) keyboard.Type(keys);
  const base::Status status = c.operation(state);
  EXPECT_EQ(status.code(), c.code) << status;
  EXPECT_NE(status.detail().find("injected"), std::string::npos) << status;
  EXPECT_EQ(engine_->failures() + text_->failures(), 1);
  EXPECT_EQ(engine_->calls_after_failure() + text_->calls_after_failure(), c.calls_after);
  EXPECT_EQ(keyboard.pending(), 0u);
  EXPECT_TRUE(runner_.commands.empty()) << "no viewer after a failure";
}

// The content search as the menu runs it, on the cores.
base::Status ContentSearchOnTheCores(ProgramState& state) { return ContentSearch(state); }

const std::vector<std::string> kTitleKeys = {"disk\r"};
const std::vector<std::string> kViewFirstHit = {"disk\r", "\r"};
const std::vector<std::string> kNumberKeys = {"9\r"};

INSTANTIATE_TEST_SUITE_P(
    TitleWalk, WalkFaultTest,
    ::testing::Values(
        FaultCase{"title search", kTitleKeys, TitleSearch, EngineOp::kBindColumn},
        FaultCase{"title search",
                  kTitleKeys,
                  TitleSearch,
                  EngineOp::kSelectIndex,
                  {},
                  1,
                  base::kIndexNotFound},
        FaultCase{"title search", kTitleKeys, TitleSearch, EngineOp::kMoveFirst},
        FaultCase{"title search", kTitleKeys, TitleSearch, EngineOp::kMoveNext, {}, 5},
        // The move past the last record.
        FaultCase{"title search", kTitleKeys, TitleSearch, EngineOp::kMoveNext, {}, 12},
        FaultCase{"title search",
                  kTitleKeys,
                  TitleSearch,
                  EngineOp::kPeekColumn,
                  {},
                  4,
                  base::kDatabaseNeedsRepair,
                  1},
        // No current record in the middle of the table is no end of it.
        FaultCase{"title search",
                  kTitleKeys,
                  TitleSearch,
                  EngineOp::kPeekColumn,
                  {},
                  7,
                  base::kNoCurrentRecord,
                  1},
        FaultCase{"title search", kTitleKeys, TitleSearch, EngineOp::kRetrieve, {}, 2},
        // Asked once, past the last record.
        FaultCase{"title search", kTitleKeys, TitleSearch, EngineOp::kEndOfTable},
        FaultCase{"view from the list", kViewFirstHit, TitleSearch, std::nullopt, TextOp::kRead}));

INSTANTIATE_TEST_SUITE_P(
    ContentScan, WalkFaultTest,
    ::testing::Values(
        FaultCase{"content search", kTitleKeys, ContentSearchOnTheCores, std::nullopt,
                  TextOp::kView},
        FaultCase{"content search", kTitleKeys, ContentSearchOnTheCores, EngineOp::kSelectIndex},
        FaultCase{"content search", kTitleKeys, ContentSearchOnTheCores, EngineOp::kMoveFirst},
        FaultCase{"content search", kTitleKeys, ContentSearchOnTheCores, EngineOp::kEndOfTable},
        // Crediting the first occurrence seeks its article and the record
        // after it; the next ones walk on with a move, a look for the end
        // and a retrieve per record.
        FaultCase{
            "content search", kTitleKeys, ContentSearchOnTheCores, EngineOp::kSeekGreater, {}, 1},
        FaultCase{
            "content search", kTitleKeys, ContentSearchOnTheCores, EngineOp::kBeforeFirst, {}, 1},
        FaultCase{
            "content search", kTitleKeys, ContentSearchOnTheCores, EngineOp::kMovePrevious, {}, 1},
        FaultCase{
            "content search", kTitleKeys, ContentSearchOnTheCores, EngineOp::kBeforeFirst, {}, 2},
        FaultCase{
            "content search", kTitleKeys, ContentSearchOnTheCores, EngineOp::kRetrieve, {}, 1},
        FaultCase{
            "content search", kTitleKeys, ContentSearchOnTheCores, EngineOp::kSeekGreater, {}, 2},
        FaultCase{
            "content search", kTitleKeys, ContentSearchOnTheCores, EngineOp::kMoveNext, {}, 1},
        FaultCase{
            "content search", kTitleKeys, ContentSearchOnTheCores, EngineOp::kMoveNext, {}, 5},
        FaultCase{
            "content search", kTitleKeys, ContentSearchOnTheCores, EngineOp::kEndOfTable, {}, 3},
        FaultCase{"content search",
                  kTitleKeys,
                  ContentSearchOnTheCores,
                  EngineOp::kRetrieve,
                  {},
                  4,
                  base::kNoCurrentRecord}));

// Only the retrieve is guarded; the index selection and the seek are not,
// and neither is the body read of the view that follows.
INSTANTIATE_TEST_SUITE_P(
    Retrieval, WalkFaultTest,
    ::testing::Values(FaultCase{"retrieval", kNumberKeys, RetrieveByNumber, EngineOp::kSelectIndex},
                      FaultCase{"retrieval", kNumberKeys, RetrieveByNumber, EngineOp::kSeekEqual},
                      FaultCase{"retrieval", kNumberKeys, RetrieveByNumber, std::nullopt,
                                TextOp::kRead, 1, base::kBadRecordNumber}));

// Whatever the guarded retrieve fails with, the article counts as missing:
// the message, no viewer, no error.
TEST_F(StoreFaultTest, RetrievalByNumberCapturesTheRetrievesError) {
  for (const int code :
       {base::kDeviceIoError, base::kNoCurrentRecord, base::kDatabaseNeedsRepair}) {
    SCOPED_TRACE(code);
    engine_->FailNth(EngineOp::kRetrieve, 1, code);
    keyboard.Type("9\r");
    keyboard.Push("\x1b");  // dismisses the message
    ASSERT_TRUE(RetrieveByNumber(state).ok());
    EXPECT_EQ(testing_support::RowText(keyboard.last_seen(), 24).substr(0, 61),
              "Error: Document number Q9 does not exist in the database     ");
    EXPECT_TRUE(runner_.commands.empty());
    EXPECT_EQ(keyboard.pending(), 0u);
    ui::ClearTextArea();
    state.DocumentNumber.clear();
  }
  // Unhindered, the same number is viewed.
  keyboard.Type("9\r");
  ASSERT_TRUE(RetrieveByNumber(state).ok());
  EXPECT_EQ(runner_.commands.size(), 1u);
}

// A body longer than one piece of the article file is read a piece at a
// time; a read that fails in the middle ends either export with its error
// and leaves no part of the file behind, and no viewer runs.
TEST_F(StoreFaultTest, AReadFailingInTheMiddleOfABodyLeavesNoFile) {
  const std::string body(3 * scan::kArticlePiece + 10, 'x');
  testing_support::MemoryStore memory =
      testing_support::MemoryStoreOf({search_testing::Article("77", "Long", body)});
  auto text = std::make_unique<FaultyTextFile>(std::move(memory.text));
  text_ = text.get();
  store::ArticleText = std::move(text);
  state.CurrentRecord = store::MakeRecord("77", "Long", "Writer", "1.0", "Linux", 1,
                                          static_cast<int32_t>(body.size()));
  for (const ExportMode mode : {ExportMode::kWriteOut, ExportMode::kView}) {
    SCOPED_TRACE(mode == ExportMode::kView ? "view" : "write-out");
    testing_support::FakeFileSystem files;
    InstallFileSystem(&files);
    text_->FailNth(TextOp::kRead, 2, base::kDeviceIoError);
    const base::Status status = ExportArticle(state, mode);
    InstallFileSystem(nullptr);
    EXPECT_EQ(status.code(), base::kDeviceIoError) << status;
    EXPECT_GE(files.Count(testing_support::FileOp::kAppend), 1) << "the first piece was written";
    EXPECT_TRUE(files.files.empty());
    EXPECT_TRUE(files.directories.empty());
    EXPECT_TRUE(runner_.commands.empty());
  }
}

}  // namespace
}  // namespace search
