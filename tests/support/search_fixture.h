// Test support for the search screens' tests (not part of the library):
// the scans' fixture (scan/scan_fixture.h), the hits a screen left in its
// program state, a display that keeps every frame it was shown, and the
// current directory moved for a test.
//
//   InstalledCollection c({Article("123", "Disk full", "body\n")});
//   ASSERT_TRUE(c.ok());
//   search::ProgramState state;
//   search::TitleSearch(state);  // the screens read store::ArticleTable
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
#include "search/export.h"
#include "search/program_state.h"
#include "search/retrieve.h"
#include "search/title_search.h"
#include "store/engine.h"
#include "store/record.h"
#include "store/text_file.h"
#include "support/scan_fixture.h"

namespace search_testing {

using scan_testing::Article;
using scan_testing::FaultArticles;
using scan_testing::HitNumbers;
using scan_testing::InstalledCollection;
using scan_testing::ReadFile;
using scan_testing::WriteFile;
using testing_support::FixtureArticle;

// The trimmed numbers of the hits the last search left in `state`, in slot
// order.
inline std::vector<std::string> HitNumbers(const search::ProgramState& state) {
  std::vector<std::string> nums;
  for (int slot = 1; slot <= state.HitCount; ++slot) {
    nums.push_back(base::Trim(store::Text(state.Results[slot].NUM)));
  }
  return nums;
}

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
