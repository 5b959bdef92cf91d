// A percentage line for long work, redrawn in place on a terminal. When
// standard error is not a terminal (a script, a log), nothing is drawn; nor
// is anything for work done within a second, which needs no progress line.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace torvdb {

class Progress {
 public:
  // `label` starts the line: "building" -> "building:  42%".
  explicit Progress(std::string label);
  // Clears the line if anything was drawn.
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Redraws when the whole percentage of done/total changed.
  void Update(int64_t done, int64_t total);

 private:
  std::string label_;
  bool enabled_;
  int shown_ = -1;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace torvdb
