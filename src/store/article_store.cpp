#include "store/article_store.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <span>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "store/settled_open.h"

namespace store {
namespace {

int64_t Ns(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

FileLook LookAt(const std::string& path) {
  platform::FileInfo info;
  if (!platform::RealFileSystem().Look(path, platform::Follow::kLinks, info).ok() || !info.exists) {
    return FileLook{};
  }
  return FileLook{true, info.device, info.inode, info.size, info.modified_ns, info.changed_ns};
}

// `name` in `dir`; the bare name in the current directory.
std::string InDirectory(const std::string& dir, std::string_view name) {
  if (dir.empty() || dir == ".") return std::string(name);
  return dir + (dir.ends_with('/') ? "" : "/") + std::string(name);
}

// A text file with nothing in it: torvdb.dat where it is missing and cannot
// be made.
class EmptyText final : public TextFile {
 public:
  base::Status Read(int64_t position, std::span<char> buffer) override {
    if (position < 1) return base::Status(base::kBadRecordNumber);
    std::fill(buffer.begin(), buffer.end(), '\0');
    return base::Status::Ok();
  }
  base::Status Length(int64_t& length) override {
    length = 0;
    return base::Status::Ok();
  }
  base::Status View(std::string_view& bytes) override {
    bytes = {};
    return base::Status::Ok();
  }
};

class DirectorySource final : public ArticleStoreSource {
 public:
  explicit DirectorySource(std::string dir)
      : dir_(std::move(dir)),
        table_(InDirectory(dir_, kDatabaseFile)),
        text_(InDirectory(dir_, kTextFileName)) {}

  CollectionLook Look() override { return CollectionLook{LookAt(table_), LookAt(text_)}; }
  int64_t NowNs() override {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return Ns(now);
  }
  base::Status OpenText(std::unique_ptr<TextFile>& text) override {
    // A collection in a folder this user may not write to (a shared,
    // read-only one) is read as it is: nothing is made there.
    const std::string dir = dir_.empty() ? "." : dir_;
    if (!LookAt(text_).exists && access(dir.c_str(), W_OK) != 0) {
      text = std::make_unique<EmptyText>();
      return base::Status::Ok();
    }
    return OpenTextFile(text_, text);
  }
  base::Status OpenTable(std::unique_ptr<Engine>& table) override {
    table = MakeLoadedEngine();
    return OpenArticleTable(*table, dir_ == "." ? std::string() : dir_);
  }

 private:
  const std::string dir_;
  const std::string table_;
  const std::string text_;
};

// What the installed pair was opened from.
struct OpenedPair {
  const Engine* table = nullptr;  // to know the installed pair is still ours
  const TextFile* text = nullptr;
  CollectionLook look;   // taken just before the open
  bool trusted = false;  // no file was written within the grain before the open
};

ArticleStoreSource* installed_source = nullptr;
OpenedPair opened;

ArticleStoreSource& Source() {
  return installed_source != nullptr ? *installed_source : CurrentDirectoryStore();
}

bool Trusted(const CollectionLook& look, int64_t now_ns) {
  const int64_t newest = std::max(
      {look.table.modified_ns, look.table.changed_ns, look.text.modified_ns, look.text.changed_ns});
  return newest < now_ns - kTimestampGrainNs;
}

bool SameFile(const FileLook& a, const FileLook& b) {
  return a.exists == b.exists && a.device == b.device && a.inode == b.inode;
}

}  // namespace

ArticleStoreSource& CurrentDirectoryStore() {
  static DirectorySource source("");
  return source;
}

std::unique_ptr<ArticleStoreSource> MakeDirectoryStore(std::string dir) {
  return std::make_unique<DirectorySource>(std::move(dir));
}

void InstallArticleStoreSource(ArticleStoreSource* source) { installed_source = source; }

base::Status OpenArticleStore(base::Status& table_status) {
  ArticleStoreSource& source = Source();
  opened = OpenedPair{};
  std::unique_ptr<TextFile> text;
  std::unique_ptr<Engine> table;
  // The look and the time it was taken at.
  struct Seen {
    int64_t now_ns = 0;
    CollectionLook look;
  };
  Seen before;
  // A swap between the text's open and the table's check would pair the
  // table with a text file that is no longer torvdb.dat: open again.
  const base::Status opened_text = OpenWhileNamesSettle(
      8,
      [&] {
        return Seen{source.NowNs(), source.Look()};
      },
      [](const Seen& a, const Seen& b) { return SameFile(a.look.text, b.look.text); },
      [&](const Seen& seen) {
        if (table) table->Close();
        before = seen;
        RETURN_IF_ERROR(source.OpenText(text));
        table_status = source.OpenTable(table);
        return base::Status::Ok();
      });
  RETURN_IF_ERROR(opened_text);
  const int64_t now_ns = before.now_ns;
  ArticleText = std::move(text);
  ArticleTable = std::move(table);
  opened =
      OpenedPair{ArticleTable.get(), ArticleText.get(), before.look, Trusted(before.look, now_ns)};
  return base::Status::Ok();
}

base::Status RefreshArticleStore() {
  if (opened.table == nullptr || opened.table != ArticleTable.get() ||
      opened.text != ArticleText.get()) {
    return base::Status::Ok();
  }
  if (opened.trusted && Source().Look() == opened.look) return base::Status::Ok();
  // The engine gets the table's file to itself: an LMDB environment must
  // not be open twice in one process, and an add changes torvdb.mdb in
  // place.
  CloseArticleStore();
  base::Status table_status;
  RETURN_IF_ERROR(OpenArticleStore(table_status));
  return table_status;
}

void CloseArticleStore() {
  if (ArticleTable) ArticleTable->Close();
  ArticleTable.reset();
  ArticleText.reset();
  opened = OpenedPair{};
}

}  // namespace store
