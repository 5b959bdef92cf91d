// The tools' walk along an index when the engine fails in the middle of it:
// WalkIndex stops at the failed call, hands back its error and visits
// nothing more.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "store/collection.h"
#include "store/engine.h"
#include "store/record.h"
#include "support/fake_store.h"

namespace store {
namespace {

using testing_support::EngineOp;
using testing_support::EngineOpName;
using testing_support::FaultyEngine;

TEST(WalkIndexFaultTest, StopsAtTheFailedCallWithItsError) {
  struct Case {
    EngineOp op;
    int nth;
    int code;
    std::size_t visited;  // records seen before the failure
  } cases[] = {
      {EngineOp::kSelectIndex, 1, base::kIndexNotFound, 0},
      {EngineOp::kMoveFirst, 1, base::kDeviceIoError, 0},
      {EngineOp::kEndOfTable, 3, base::kDeviceIoError, 2},
      {EngineOp::kRetrieve, 4, base::kDatabaseNeedsRepair, 3},
      {EngineOp::kMoveNext, 2, base::kDeviceIoError, 2},
      {EngineOp::kMoveNext, 5, base::kDeviceIoError, 5},  // the move past the last
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(EngineOpName(c.op)) + " " + std::to_string(c.nth));
    std::vector<testing_support::FixtureArticle> articles;
    for (int n = 1; n <= 5; ++n) articles.push_back({std::to_string(n), "t", "P", "V", "O", "b"});
    FaultyEngine engine(std::move(testing_support::MemoryStoreOf(articles).table));
    ASSERT_TRUE(OpenArticleTable(engine, "").ok());
    engine.FailNth(c.op, c.nth, c.code);
    std::vector<std::string> nums;
    const base::Status status = WalkIndex(engine, kNumIdx, [&](const ArticleRecord& r) {
      nums.push_back(base::Trim(Text(r.NUM)));
      return base::Status::Ok();
    });
    EXPECT_EQ(status.code(), c.code) << status;
    EXPECT_EQ(nums.size(), c.visited);
    EXPECT_EQ(engine.failures(), 1);
    EXPECT_EQ(engine.calls_after_failure(), 0);
  }
}

}  // namespace
}  // namespace store
