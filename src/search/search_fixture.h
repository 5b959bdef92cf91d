// Test support for the search screens' tests (not part of the library):
// the scans' fixture (scan/scan_fixture.h) with the screens' globals reset
// around it, a display that keeps every frame it was shown, and the current
// directory moved for a test.
//
//   InstalledCollection c({Article("123", "Disk full", "body\n")});
//   ASSERT_TRUE(c.ok());
//   search::TitleSearch();  // the screens read store::ArticleTable
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/display.h"
#include "scan/find_article.h"
#include "scan/scan_fixture.h"
#include "search/export.h"
#include "search/retrieve.h"
#include "search/title_search.h"
#include "store/engine.h"
#include "store/record.h"
#include "store/text_file.h"

namespace search_testing {

using scan_testing::Article;
using scan_testing::FaultArticles;
using scan_testing::HitNumbers;
using scan_testing::ReadFile;
using scan_testing::WriteFile;
using testing_support::FixtureArticle;

// The trimmed numbers of the hits the last search left, in slot order.
inline std::vector<std::string> HitNumbers() {
  std::vector<std::string> nums;
  for (int slot = 1; slot <= store::HitCount; ++slot) {
    nums.push_back(base::Trim(store::Text(store::Results[slot].NUM)));
  }
  return nums;
}

// Puts the search's globals back as they are at program start.
inline void ResetSearchState() {
  search::SearchKeyword.clear();
  search::DocumentNumber.clear();
  search::ViewerCommand = "viewer";
  scan_testing::ResetScanState();
}

// The scans' collection, with the screens' globals reset around it too.
class InstalledCollection : public scan_testing::InstalledCollection {
 public:
  explicit InstalledCollection(const std::vector<FixtureArticle>& articles,
                               const std::function<void(const std::string&)>& edit_text = {})
      : scan_testing::InstalledCollection(articles, edit_text) {
    ResetSearchState();
  }
  ~InstalledCollection() { ResetSearchState(); }
  InstalledCollection(const InstalledCollection&) = delete;
  InstalledCollection& operator=(const InstalledCollection&) = delete;
};

// Keeps every frame presented: the screen as it stood each time the program
// waited for a key (and now and then during long work).
class RecordingDisplay : public platform::Display {
 public:
  void Present(const platform::Frame& frame) override { frames.push_back(frame); }
  std::vector<platform::Frame> frames;
};

inline std::string FrameRow(const platform::Frame& frame, int row) {
  std::string text;
  for (int col = 1; col <= platform::kColumns; ++col)
    text += static_cast<char>(frame.at(row, col).ch);
  return text;
}

// True when some presented frame shows `text` at the start of `row`.
inline bool SomeFrameShows(const RecordingDisplay& display, int row, std::string_view text) {
  for (const platform::Frame& frame : display.frames) {
    if (FrameRow(frame, row).starts_with(text)) return true;
  }
  return false;
}

// Makes `dir` the current directory for the object's lifetime.
class InDirectory {
 public:
  explicit InDirectory(const std::string& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~InDirectory() { std::filesystem::current_path(old_); }
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

 private:
  std::filesystem::path old_;
};

}  // namespace search_testing
