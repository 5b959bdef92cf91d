// Which files of a source tree are left out: the patterns of a folder's
// .torvdbignore and of the `exclude` list of its torvdb.yaml, in the
// syntax of a git ignore file:
//
//   *.erl          a name at any depth below the folder ("*" and "?" never
//                  match "/"; "[a-z]" and "[!a-z]" a class of characters)
//   /TODO          only beside the file (a leading or inner "/" anchors it)
//   build/         directories only
//   doc/**/*.src   "**" matches any number of folders
//   !keep.html     taken again after all (a later pattern wins)
//
// Blank lines and lines starting with "#" say nothing ("\#" and "\!" for
// a name that starts so). Rules of a folder nearer to a file win over
// those above it; within one folder the last matching pattern wins. A
// directory left out is not entered, so nothing below it is taken again.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace intake {

inline constexpr std::string_view kIgnoreFileName = ".torvdbignore";

class IgnoreRules {
 public:
  enum class Verdict { kNone, kIgnore, kKeep };

  // Adds each pattern line of `text` (an ignore file).
  void AddLines(std::string_view text);
  // Adds one pattern (as one line of an ignore file).
  void Add(std::string_view pattern);
  bool empty() const { return patterns_.empty(); }

  // What the last pattern that matches `path` (relative to the folder the
  // rules are of, no leading "/") says.
  Verdict Match(std::string_view path, bool is_directory) const;

 private:
  struct Pattern {
    std::string glob;
    bool negated = false;
    bool directories_only = false;
    bool anchored = false;  // against the whole path, not just the name
  };
  std::vector<Pattern> patterns_;
};

// Whether `glob` matches all of `text`: "*" and "?" within one path
// segment, "[...]" a class, "**" across segments.
bool GlobMatches(std::string_view glob, std::string_view text);

}  // namespace intake
