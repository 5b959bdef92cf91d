// Fakes for the store seam, as tests/support/fakes.h has them for the
// platform: an in-memory engine and text file for fast tests of the modules,
// and wrappers that make the Nth call of one operation of any engine or text
// file (the real ones included) fail with a chosen code.
//
//   MemoryStore store = MemoryStoreOf({{"42", "Printer stops", "Writer", "2.1", "Linux", "b"}});
//   auto engine = std::make_unique<FaultyEngine>(std::move(store.table));
//   ASSERT_TRUE(store::OpenArticleTable(*engine, "").ok());
//   engine->FailNth(EngineOp::kMoveNext, 5, base::kDeviceIoError);
//   store::ArticleTable = std::move(engine);
//
// MemoryEngine walks, seeks and answers as libtorvisam.so does (the
// agreement test in src/store/fake_store_test.cpp holds it to that), over
// ArticleRecord only: an open with another record description is refused.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "store/article_store.h"
#include "store/engine.h"
#include "store/record.h"
#include "store/text_file.h"
#include "support/collection_fixture.h"

namespace testing_support {

// One table of ArticleRecord in memory with the indexes ProductIdx,
// StartIdx and NumIdx. Equal keys keep the order the records were given in.
// As with the loaded engine, every operation fails before an open with
// kBadFileNameOrNumber, after a failed open with the open's status, and
// after Close with kBadFileNameOrNumber again. The text a peek hands out is
// overwritten at the next move, seek, index selection or close, so code
// that holds it longer than the contract allows reads garbage here.
class MemoryEngine : public store::Engine {
 public:
  // `records` in insertion order. `table` is the name the table is found
  // by; an open of any other name fails with kTableNotFound.
  explicit MemoryEngine(std::vector<store::ArticleRecord> records,
                        std::string table = std::string(store::kArticleTable));
  MemoryEngine(const MemoryEngine&) = delete;  // the position points into it
  MemoryEngine& operator=(const MemoryEngine&) = delete;

  base::Status OpenTable(const std::string& database, std::string_view table,
                         std::span<const uint8_t> description) override;
  base::Status SelectIndex(std::string_view index) override;
  base::Status MoveFirst() override;
  base::Status MoveNext() override;
  base::Status MovePrevious() override;
  base::Status SeekEqual(std::string_view key) override;
  base::Status SeekGreater(int32_t key) override;
  base::Status Retrieve(std::span<char> buffer) override;
  base::Status EndOfTable(bool& at_end) override;
  base::Status BeforeFirst(bool& before_first) override;
  base::Status BindColumn(std::string_view name, int& column) override;
  base::Status PeekColumn(int column, std::string_view& text) override;
  base::Status GetNamed(std::string_view database, std::string_view key, std::string_view& value,
                        bool& found) override;
  base::Status SeekNamed(std::string_view database, std::string_view key, bool after,
                         store::NamedEntry& entry, bool& found) override;
  // A reader of its own over a copy of the records, as the loaded engine's
  // sibling reads the same file.
  bool OpensSiblings() const override { return true; }
  base::Status OpenSibling(std::unique_ptr<store::Engine>& sibling) override;
  void Close() override;

  // The database path of the last open ("" before one).
  const std::string& database() const { return database_; }

  // The named databases beside the table, by name, each its keys in byte
  // order; a test fills them as a writer would have (or through
  // MemoryNamedWriter). Read only while the table is open, with the same
  // checks of names and keys as the loaded engine's.
  using NamedDatabase = std::map<std::string, std::string, std::less<>>;
  std::map<std::string, NamedDatabase, std::less<>> named;

 private:
  enum class Position { kBeforeFirst, kOnRecord, kGap, kPastEnd };
  struct Index {
    std::vector<std::string_view> columns;  // the key, in order
    std::vector<std::size_t> order;         // record numbers in key order
  };

  base::Status Ready() const;
  base::Status FailOpen(base::Status status);
  void Moved();  // the position changed: spoil the peeked text
  // The key of `index` for record `r`, as the engine orders it: text bytes
  // as stored, integers big-endian with the sign bit flipped.
  std::string Key(const Index& index, std::size_t r, std::size_t columns) const;
  // The first place in the selected order whose first key column is not
  // below `bound` (compared over bound's length), or order.size().
  std::size_t LowerBound(std::string_view bound) const;
  std::size_t Count() const;
  const store::ArticleRecord& At(std::size_t place) const;

  std::vector<store::ArticleRecord> records_;
  std::string table_name_;
  std::map<std::string, Index, std::less<>> indexes_;

  bool open_ = false;
  base::Status open_status_{base::kBadFileNameOrNumber, "the table is not open"};
  std::string database_;
  const Index* index_ = nullptr;  // null: insertion order
  Position position_ = Position::kBeforeFirst;
  std::size_t place_ = 0;  // in the selected order: the current record, or the one a gap waits on
  std::vector<std::string_view> bound_;  // column names by the number BindColumn gave
  // The text last handed out per number; a deque, so a later bind moves none.
  std::deque<std::string> peeked_;
};

// A text file in memory: reads past the end fill with zero bytes, as the
// real one's do.
class MemoryTextFile : public store::TextFile {
 public:
  explicit MemoryTextFile(std::string bytes, std::string name = std::string(store::kTextFileName))
      : bytes_(std::move(bytes)), name_(std::move(name)) {}

  base::Status Read(int64_t position, std::span<char> buffer) override;
  base::Status Length(int64_t& length) override;
  base::Status View(std::string_view& bytes) override;

  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
  std::string name_;
};

// The table and text file a collection of `articles` would have: records
// in the order given, bodies back to back from START 1, as
// BuildCollection lays them out.
struct MemoryStore {
  std::unique_ptr<MemoryEngine> table;
  std::unique_ptr<MemoryTextFile> text;
};
MemoryStore MemoryStoreOf(const std::vector<FixtureArticle>& articles);

// Counts the calls of each operation and fails the ones a test chose. A
// failing call does not reach the wrapped object.
template <typename Op, std::size_t kOps>
class FaultPlan {
 public:
  // The `nth` call of `op` from now on (1 for the next one) fails with
  // `code`; with `sticky`, every later call of `op` fails too.
  void FailNth(Op op, int nth, int code, bool sticky = false) {
    faults_.push_back({op, calls(op) + nth, code, sticky});
  }
  // Calls of `op` so far, the failed ones included.
  int calls(Op op) const { return calls_[static_cast<std::size_t>(op)]; }
  // Calls that were made to fail so far.
  int failures() const { return failures_; }
  // Calls of any operation made after the first failed one: 0 when the
  // caller gave up at once.
  int calls_after_failure() const { return calls_after_failure_; }

 protected:
  // Counts a call of `op` (named `name` in the status) and says how it ends.
  base::Status Next(Op op, std::string_view name) {
    const int call = ++calls_[static_cast<std::size_t>(op)];
    if (failures_ > 0) ++calls_after_failure_;
    for (const Fault& f : faults_) {
      if (f.op == op && (call == f.call || (f.sticky && call > f.call))) {
        ++failures_;
        return base::Status(
            f.code, "injected into call " + std::to_string(call) + " of " + std::string(name));
      }
    }
    return base::Status::Ok();
  }

 private:
  struct Fault {
    Op op;
    int call;
    int code;
    bool sticky;
  };
  std::array<int, kOps> calls_{};
  std::vector<Fault> faults_;
  int failures_ = 0;
  int calls_after_failure_ = 0;
};

enum class EngineOp {
  kOpenTable,
  kSelectIndex,
  kMoveFirst,
  kMoveNext,
  kMovePrevious,
  kSeekEqual,
  kSeekGreater,
  kRetrieve,
  kEndOfTable,
  kBeforeFirst,
  kBindColumn,
  kPeekColumn,
  kGetNamed,
  kSeekNamed,
};
inline constexpr std::size_t kEngineOps = 14;
std::string_view EngineOpName(EngineOp op);  // "MoveNext"

// Any engine, with chosen calls failing (Close always reaches it). A failed
// OpenTable leaves the wrapped engine as it was, unopened: its later
// operations fail the way it fails them before an open.
class FaultyEngine : public store::Engine, public FaultPlan<EngineOp, kEngineOps> {
 public:
  explicit FaultyEngine(std::unique_ptr<store::Engine> inner) : inner_(std::move(inner)) {}

  base::Status OpenTable(const std::string& database, std::string_view table,
                         std::span<const uint8_t> description) override;
  base::Status SelectIndex(std::string_view index) override;
  base::Status MoveFirst() override;
  base::Status MoveNext() override;
  base::Status MovePrevious() override;
  base::Status SeekEqual(std::string_view key) override;
  base::Status SeekGreater(int32_t key) override;
  base::Status Retrieve(std::span<char> buffer) override;
  base::Status EndOfTable(bool& at_end) override;
  base::Status BeforeFirst(bool& before_first) override;
  base::Status BindColumn(std::string_view name, int& column) override;
  base::Status PeekColumn(int column, std::string_view& text) override;
  base::Status GetNamed(std::string_view database, std::string_view key, std::string_view& value,
                        bool& found) override;
  base::Status SeekNamed(std::string_view database, std::string_view key, bool after,
                         store::NamedEntry& entry, bool& found) override;
  base::Status VerifyWhole() override { return inner_->VerifyWhole(); }
  void Close() override { inner_->Close(); }

  store::Engine& inner() { return *inner_; }

 private:
  base::Status Due(EngineOp op) { return Next(op, EngineOpName(op)); }
  std::unique_ptr<store::Engine> inner_;
};

// The writer's side of MemoryEngine's named databases: what it puts,
// deletes and drops lands in `engine.named` at once (a test that needs the
// all-or-nothing of a commit writes through the real engine).
class MemoryNamedWriter : public store::NamedWriter {
 public:
  explicit MemoryNamedWriter(MemoryEngine& engine) : engine_(engine) {}

  base::Status PutNamed(std::string_view database, std::string_view key,
                        std::string_view value) override;
  base::Status DeleteNamed(std::string_view database, std::string_view key,
                           bool& deleted) override;
  base::Status DropNamed(std::string_view database) override;
  base::Status GetNamed(std::string_view database, std::string_view key, std::string_view& value,
                        bool& found) override;

 private:
  MemoryEngine& engine_;
};

// The name and key checks the loaded engine makes (1 to 200 bytes of name,
// 1 to 511 of key; an empty key allowed where `empty_key_allowed`).
base::Status CheckNamedArguments(std::string_view database, std::string_view key,
                                 bool empty_key_allowed);

enum class TextOp { kRead, kLength, kView };
inline constexpr std::size_t kTextOps = 3;
std::string_view TextOpName(TextOp op);  // "Read"

// Any text file, with chosen calls failing.
class FaultyTextFile : public store::TextFile, public FaultPlan<TextOp, kTextOps> {
 public:
  explicit FaultyTextFile(std::unique_ptr<store::TextFile> inner) : inner_(std::move(inner)) {}

  base::Status Read(int64_t position, std::span<char> buffer) override;
  base::Status Length(int64_t& length) override;
  base::Status View(std::string_view& bytes) override;

  store::TextFile& inner() { return *inner_; }

 private:
  std::unique_ptr<store::TextFile> inner_;
};

// The program's collection for store::OpenArticleStore and
// store::RefreshArticleStore, without files: Look answers `look`, NowNs
// `now_ns`, and each open hands out a MemoryStore of `articles` as they are
// then. Change `articles` and `look` together to play a torvdb change.
//
//   FakeArticleStoreSource source({{"42", "Printer stops", ...}});
//   store::InstallArticleStoreSource(&source);
//   store::OpenArticleStore(table_status);
//   source.articles.push_back(...);
//   source.look.text.size += 10;  // torvdb add appended
//   store::RefreshArticleStore();  // source.table_opens == 2
class FakeArticleStoreSource : public store::ArticleStoreSource {
 public:
  // Both files there, last written an hour before `now_ns`.
  explicit FakeArticleStoreSource(std::vector<FixtureArticle> articles_in);

  std::vector<FixtureArticle> articles;
  store::CollectionLook look;
  int64_t now_ns;
  int text_failure = 0;   // non-zero: OpenText fails with this code
  int table_failure = 0;  // non-zero: OpenTable fails with this code
  int text_opens = 0;
  int table_opens = 0;
  // Runs inside each table open, between the text's open and the table's:
  // where a swap beside the program would land.
  std::function<void()> during_open;

  store::CollectionLook Look() override { return look; }
  int64_t NowNs() override { return now_ns; }
  base::Status OpenText(std::unique_ptr<store::TextFile>& text) override;
  base::Status OpenTable(std::unique_ptr<store::Engine>& table) override;
};

}  // namespace testing_support
