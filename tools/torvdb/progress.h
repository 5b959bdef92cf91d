// A percentage line for long work, redrawn in place on a terminal. When
// standard error is not a terminal (a script, a log), nothing is drawn.
#pragma once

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
};

}  // namespace torvdb
