#include "intake/html/references.h"

namespace intake::html {

std::string ReferenceMark(std::size_t number) { return "[" + std::to_string(number) + "]"; }

std::string WithReferences(std::string text, const std::vector<std::string>& references) {
  if (references.empty()) return text;
  text += text.empty() ? "References\n\n" : "\nReferences\n\n";
  for (std::size_t i = 0; i < references.size(); ++i) {
    text += ReferenceMark(i + 1) + " " + references[i] + "\n";
  }
  return text;
}

}  // namespace intake::html
