#include "store/engine.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>

#include "store/collection.h"
#include "store/isam_library.h"

namespace store {
namespace {

// What every message of a collection that cannot be read ends with.
constexpr std::string_view kRepairHint = "; make a new collection with: ";

class LoadedEngine final : public Engine {
 public:
  explicit LoadedEngine(std::string library_path) : library_path_(std::move(library_path)) {}
  ~LoadedEngine() override { Close(); }

  base::Status OpenTable(const std::string& database, std::string_view table,
                         std::span<const uint8_t> description) override {
    RETURN_IF_ERROR(Load());
    // The earlier table is gone even if the new open fails; one object never holds two handles.
    Close();
    // The engine takes names as C strings and a string_view need not end in a zero byte, so names
    // are copied here and below. Keys travel with their length instead.
    const std::string table_name(table);
    TorvIsamTable* handle = nullptr;
    const int code = api_->open_table(database.c_str(), table_name.c_str(), description.data(),
                                      description.size(), &handle);
    if (code != 0) {
      base::Status status = internal::IsamStatus(*api_, code);
      // The article table's columns are the program's own: a stored table
      // without them, asked for with them, is a damaged one.
      if (table == kArticleTable && (code == base::kInvalidColumn || code == base::kTypeMismatch) &&
          std::ranges::equal(description, ArticleDescription())) {
        status = Damaged(database, status);
      }
      // Kept so that later operations repeat why the open failed, not just that no table is open.
      open_status_ = ExplainOpenFailure(status, database);
      return open_status_;
    }
    table_ = handle;
    database_ = database;
    article_table_ = table == kArticleTable;
    return base::Status::Ok();
  }

  base::Status SelectIndex(std::string_view index) override {
    RETURN_IF_ERROR(Ready());
    const std::string name(index);
    const base::Status status = Check(api_->select_index(table_, name.c_str()));
    // So are its three indexes, which every collection has.
    if (status.code() == base::kIndexNotFound && article_table_ &&
        (index == kProductIdx || index == kStartIdx || index == kNumIdx)) {
      return ExplainOpenFailure(Damaged(database_, status), database_);
    }
    return status;
  }
  base::Status MoveFirst() override {
    RETURN_IF_ERROR(Ready());
    return Check(api_->move_first(table_));
  }
  base::Status MoveNext() override {
    RETURN_IF_ERROR(Ready());
    return Check(api_->move_next(table_));
  }
  base::Status MovePrevious() override {
    RETURN_IF_ERROR(Ready());
    return Check(api_->move_previous(table_));
  }
  base::Status SeekEqual(std::string_view key) override {
    RETURN_IF_ERROR(Ready());
    return Check(api_->seek_equal(table_, key.data(), key.size()));
  }
  base::Status SeekGreater(int32_t key) override {
    RETURN_IF_ERROR(Ready());
    return Check(api_->seek_greater(table_, key));
  }
  base::Status Retrieve(std::span<char> buffer) override {
    RETURN_IF_ERROR(Ready());
    return Check(api_->retrieve(table_, buffer.data(), buffer.size()));
  }
  base::Status EndOfTable(bool& at_end) override {
    RETURN_IF_ERROR(Ready());
    int answer = 0;
    RETURN_IF_ERROR(Check(api_->end_of_table(table_, &answer)));
    at_end = answer != 0;
    return base::Status::Ok();
  }
  base::Status BeforeFirst(bool& before_first) override {
    RETURN_IF_ERROR(Ready());
    int answer = 0;
    RETURN_IF_ERROR(Check(api_->before_first(table_, &answer)));
    before_first = answer != 0;
    return base::Status::Ok();
  }
  base::Status BindColumn(std::string_view name, int& column) override {
    RETURN_IF_ERROR(Ready());
    const std::string column_name(name);
    return Check(api_->bind_column(table_, column_name.c_str(), &column));
  }
  base::Status PeekColumn(int column, std::string_view& text) override {
    RETURN_IF_ERROR(Ready());
    const char* data = nullptr;
    size_t length = 0;
    RETURN_IF_ERROR(Check(api_->peek_column(table_, column, &data, &length)));
    text = std::string_view(data, length);
    return base::Status::Ok();
  }
  base::Status FindWhere(int column, const ColumnTest& test, uint64_t budget, uint64_t& moved,
                         bool& found) override {
    moved = 0;
    found = false;
    RETURN_IF_ERROR(Ready());
    int accepted = 0;
    const int code =
        api_->find_where(table_, column, test.accepts, test.context, budget, &moved, &accepted);
    found = accepted != 0;
    return Check(code);
  }
  base::Status FindWhereInKey(int column, const ColumnTest& test, uint64_t budget, uint64_t& moved,
                              bool& found) override {
    moved = 0;
    found = false;
    RETURN_IF_ERROR(Ready());
    int accepted = 0;
    const int code = api_->find_where_in_key(table_, column, test.accepts, test.context, budget,
                                             &moved, &accepted);
    found = accepted != 0;
    return Check(code);
  }
  base::Status RetrieveRun(std::span<char> buffer, std::size_t record_length,
                           std::size_t& copied) override {
    copied = 0;
    RETURN_IF_ERROR(Ready());
    const std::size_t count = record_length == 0 ? 0 : buffer.size() / record_length;
    return Check(api_->retrieve_run(table_, buffer.data(), record_length, count, &copied));
  }
  bool OpensSiblings() const override { return true; }
  base::Status OpenSibling(std::unique_ptr<Engine>& sibling) override {
    sibling.reset();
    RETURN_IF_ERROR(Ready());
    TorvIsamTable* handle = nullptr;
    RETURN_IF_ERROR(Check(api_->open_sibling(table_, &handle)));
    auto other = std::make_unique<LoadedEngine>(library_path_);
    other->loaded_ = true;
    other->api_ = api_;
    other->table_ = handle;
    other->database_ = database_;
    other->article_table_ = article_table_;
    sibling = std::move(other);
    return base::Status::Ok();
  }
  void Close() override {
    if (table_ != nullptr) api_->close_table(table_);
    table_ = nullptr;
    open_status_ = base::Status(base::kBadFileNameOrNumber, "the table is not open");
  }
  base::Status GetTextBinding(TextBinding& binding) override {
    RETURN_IF_ERROR(Ready());
    uint64_t length = 0;
    uint64_t fingerprint = 0;
    int present = 0;
    RETURN_IF_ERROR(Check(api_->text_binding(table_, &length, &fingerprint, &present)));
    binding.present = present != 0;
    binding.length = static_cast<int64_t>(length);
    binding.fingerprint = fingerprint;
    return base::Status::Ok();
  }
  void Refuse(const base::Status& status) override {
    Close();
    open_status_ = status;
  }
  base::Status VerifyWhole() override {
    RETURN_IF_ERROR(Ready());
    return Check(api_->verify_table(table_));
  }
  base::Status GetNamed(std::string_view database, std::string_view key, std::string_view& value,
                        bool& found) override {
    value = {};
    found = false;
    RETURN_IF_ERROR(Ready());
    const std::string name(database);
    const char* data = nullptr;
    size_t length = 0;
    int present = 0;
    RETURN_IF_ERROR(Check(
        api_->get_named(table_, name.c_str(), key.data(), key.size(), &data, &length, &present)));
    found = present != 0;
    if (found) value = std::string_view(data, length);
    return base::Status::Ok();
  }
  base::Status SeekNamedRun(std::string_view database, std::string_view key, bool after,
                            std::span<NamedEntry> entries, std::size_t& count) override {
    count = 0;
    RETURN_IF_ERROR(Ready());
    if (entries.empty()) return base::Status(base::kIllegalFunctionCall, "SeekNamedRun: no room");
    const std::string name(database);
    run_keys_.resize(entries.size());
    run_key_lengths_.resize(entries.size());
    run_values_.resize(entries.size());
    run_value_lengths_.resize(entries.size());
    std::size_t got = 0;
    const int code =
        api_->seek_named_run(table_, name.c_str(), key.data(), key.size(), after ? 1 : 0,
                             entries.size(), run_keys_.data(), run_key_lengths_.data(),
                             run_values_.data(), run_value_lengths_.data(), &got);
    for (std::size_t i = 0; i < got; ++i) {
      entries[i] = {std::string_view(run_keys_[i], run_key_lengths_[i]),
                    std::string_view(run_values_[i], run_value_lengths_[i])};
    }
    count = got;
    return Check(code);
  }
  base::Status SeekNamed(std::string_view database, std::string_view key, bool after,
                         NamedEntry& entry, bool& found) override {
    entry = {};
    found = false;
    RETURN_IF_ERROR(Ready());
    const std::string name(database);
    const char* key_data = nullptr;
    size_t key_length = 0;
    const char* value_data = nullptr;
    size_t value_length = 0;
    int present = 0;
    RETURN_IF_ERROR(
        Check(api_->seek_named(table_, name.c_str(), key.data(), key.size(), after ? 1 : 0,
                               &key_data, &key_length, &value_data, &value_length, &present)));
    found = present != 0;
    if (found)
      entry = {std::string_view(key_data, key_length), std::string_view(value_data, value_length)};
    return base::Status::Ok();
  }

 private:
  // The engine is looked for at the first operation, whichever it is.
  base::Status Load() {
    // A failed load is remembered too, and is not tried again in this object's life.
    if (!loaded_) {
      load_status_ = internal::LoadIsam(library_path_, api_);
      loaded_ = true;
    }
    return load_status_;
  }
  // An open table implies a loaded library: the walks of the searches call
  // this three times a record, so it asks nothing more.
  base::Status Ready() {
    if (table_ != nullptr) [[likely]]
      return base::Status::Ok();
    // A library that cannot be loaded is reported ahead of the missing table.
    RETURN_IF_ERROR(Load());
    return open_status_;
  }
  base::Status Check(int code) const {
    if (code == 0) [[likely]]
      return base::Status::Ok();
    return internal::IsamStatus(*api_, code);
  }

  // Damage told as what it is, naming the file.
  static base::Status Damaged(const std::string& database, const base::Status& status) {
    // The engine's code gives way to kCollectionDamaged, one of the codes to which
    // ExplainOpenFailure adds the repair hint.
    return base::Status(base::kCollectionDamaged, database + ": " + status.Message());
  }

  std::string library_path_;
  std::string database_;
  bool article_table_ = false;
  bool loaded_ = false;
  base::Status load_status_;
  const TorvIsamApi* api_ = nullptr;
  TorvIsamTable* table_ = nullptr;
  base::Status open_status_{base::kBadFileNameOrNumber, "the table is not open"};
  // Where seek_named_run hands a run out, kept for the next run.
  std::vector<const char*> run_keys_;
  std::vector<size_t> run_key_lengths_;
  std::vector<const char*> run_values_;
  std::vector<size_t> run_value_lengths_;
};

}  // namespace

// Tests the record under the cursor, then steps. A match leaves the cursor on it; a spent budget
// leaves it on the next untested record, so calling again continues. With budget 2 and the match
// on the third record, the first call gives moved 2 and found false, the second moved 1 and found
// true. An Ok status with found false and moved below budget means the end was reached.
base::Status Engine::FindWhere(int column, const ColumnTest& test, uint64_t budget, uint64_t& moved,
                               bool& found) {
  moved = 0;
  found = false;
  // A budget of 0 would never equal moved, which is at least 1 when compared, and the search would
  // run on to the end.
  if (test.accepts == nullptr || budget == 0) {
    return base::Status(base::kIllegalFunctionCall, "FindWhere: no test or no budget");
  }
  for (;;) {
    std::string_view text;
    const base::Status peeked = PeekColumn(column, text);
    if (!peeked.ok()) {
      // Past the last record a peek finds none; only that is no error.
      bool at_end = false;
      RETURN_IF_ERROR(EndOfTable(at_end));
      if (at_end) return base::Status::Ok();
      return peeked;
    }
    ++moved;
    if (test.accepts(test.context, text.data(), text.size()) != 0) {
      found = true;
      return base::Status::Ok();
    }
    // Steps before the budget check; otherwise the next call would test the same record twice.
    RETURN_IF_ERROR(MoveNext());
    if (moved == budget) return base::Status::Ok();
  }
}

base::Status Engine::RetrieveRun(std::span<char> buffer, std::size_t record_length,
                                 std::size_t& copied) {
  copied = 0;
  if (record_length == 0 || buffer.size() < record_length) {
    return base::Status(base::kIllegalFunctionCall, "RetrieveRun: no room for a record");
  }
  bool at_end = false;
  RETURN_IF_ERROR(EndOfTable(at_end));
  while (!at_end && (copied + 1) * record_length <= buffer.size()) {
    RETURN_IF_ERROR(Retrieve(buffer.subspan(copied * record_length, record_length)));
    ++copied;
    RETURN_IF_ERROR(MoveNext());
    RETURN_IF_ERROR(EndOfTable(at_end));
  }
  return base::Status::Ok();
}

base::Status Engine::SeekNamedRun(std::string_view database, std::string_view key, bool after,
                                  std::span<NamedEntry> entries, std::size_t& count) {
  count = 0;
  if (entries.empty()) return base::Status(base::kIllegalFunctionCall, "SeekNamedRun: no room");
  bool found = false;
  RETURN_IF_ERROR(SeekNamed(database, key, after, entries[0], found));
  while (found) {
    ++count;
    if (count == entries.size()) break;
    RETURN_IF_ERROR(SeekNamed(database, entries[count - 1].key, true, entries[count], found));
  }
  return base::Status::Ok();
}

// Each entry is visited before what the walk met after it is reported, as a
// walk of one seek an entry would.
base::Status WalkNamed(Engine& engine, std::string_view database,
                       const std::function<base::Status(const NamedEntry&)>& visit) {
  std::array<NamedEntry, 512> run;
  std::size_t count = 0;
  base::Status sought = engine.SeekNamedRun(database, {}, false, run, count);
  for (;;) {
    for (std::size_t i = 0; i < count; ++i) RETURN_IF_ERROR(visit(run[i]));
    if (!sought.ok() || count < run.size()) return sought;
    sought = engine.SeekNamedRun(database, run[count - 1].key, true, run, count);
  }
}

// Encodes a two-byte column count, low byte first, then for each column its type, a two-byte width
// for text only, and the name closed by a zero byte. The seven columns start with 07 00, and
// TITLE's width of 75 becomes 4B 00.
std::vector<uint8_t> ArticleDescription() {
  struct ColumnSpec {
    uint8_t type;
    uint16_t width;
    std::string_view name;
  };
  static constexpr ColumnSpec kColumns[] = {
      {TORVISAM_TEXT, 6, "NUM"},     {TORVISAM_TEXT, 75, "TITLE"}, {TORVISAM_TEXT, 40, "PRODUCT"},
      {TORVISAM_TEXT, 40, "VER"},    {TORVISAM_TEXT, 40, "OS"},    {TORVISAM_INT32, 4, "START"},
      {TORVISAM_INT32, 4, "LENGTH"},
  };
  std::vector<uint8_t> d;
  const uint16_t count = std::size(kColumns);
  d.push_back(count & 0xFF);
  d.push_back(count >> 8);
  for (const ColumnSpec& c : kColumns) {
    d.push_back(c.type);
    if (c.type == TORVISAM_TEXT) {
      d.push_back(c.width & 0xFF);
      d.push_back(c.width >> 8);
    }
    d.insert(d.end(), c.name.begin(), c.name.end());
    d.push_back(0);
  }
  return d;
}

// Rewords four codes and passes others through. Only kFileNotFound changes its code, to
// kNoCollection.
base::Status ExplainOpenFailure(const base::Status& status, const std::string& database) {
  const int code = status.code();
  if (code != base::kFileNotFound && code != base::kTableNotFound &&
      code != base::kDatabaseNeedsRepair && code != base::kCollectionDamaged) {
    return status;
  }
  // A status can pass through here more than once; the hint is added only the first time.
  if (status.detail().find(kRepairHint) != std::string::npos) return status;
  // For "/a/b/torvdb.mdb" the file is "torvdb.mdb", the directory "/a/b", and the suggested
  // command carries "--out /a/b". A bare file name names the working directory instead and needs
  // no --out.
  const size_t slash = database.rfind('/');
  const std::string file = slash == std::string::npos ? database : database.substr(slash + 1);
  std::string dir = slash == std::string::npos ? std::string() : database.substr(0, slash);
  std::string build = "torvdb build SOURCE...";
  if (dir.empty() || dir == ".") {
    char cwd[PATH_MAX];
    dir = getcwd(cwd, sizeof cwd) != nullptr ? cwd : "the current directory";
  } else {
    build = "torvdb build --out " + dir + " SOURCE...";
  }
  if (code == base::kFileNotFound) {
    return base::Status(base::kNoCollection,
                        file + " not found in " + dir + "; make one with: " + build);
  }
  return base::Status(code, status.detail() + std::string(kRepairHint) + build);
}

base::Status OpenArticleTable(Engine& engine, const std::string& dir) {
  return OpenMatchingTable(engine, dir);
}

// Making an engine does not load the library, so a library that cannot be loaded shows up as the
// status of the first operation, not here.
std::unique_ptr<Engine> MakeLoadedEngine() { return std::make_unique<LoadedEngine>(std::string()); }

std::unique_ptr<Engine> MakeEngineFromLibrary(const std::string& library_path) {
  return std::make_unique<LoadedEngine>(library_path);
}

}  // namespace store
