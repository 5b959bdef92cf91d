#include "command.h"

#include <charconv>

#include "intake/encoding.h"
#include "store/change_outcome.h"

namespace torvdb {

std::string Invocation::Value(std::string_view name, std::string_view fallback) const {
  const auto it = values.find(name);
  return it == values.end() ? std::string(fallback) : it->second;
}

std::vector<std::string> Invocation::All(std::string_view name) const {
  const auto it = repeated.find(name);
  return it == repeated.end() ? std::vector<std::string>() : it->second;
}

int Failure(const Streams& streams, std::string_view command, std::string_view message) {
  streams.err << "torvdb " << command << ": " << message << "\n";
  return kExitFailure;
}

bool ParseSize(std::string_view text, int64_t& bytes, int64_t most) {
  int64_t multiplier = 1;
  if (!text.empty()) {
    switch (text.back()) {
      case 'k':
      case 'K':
        multiplier = int64_t{1} << 10;
        break;
      case 'm':
      case 'M':
        multiplier = int64_t{1} << 20;
        break;
      case 'g':
      case 'G':
        multiplier = int64_t{1} << 30;
        break;
      default:
        break;
    }
    if (multiplier != 1) text.remove_suffix(1);
  }
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0) {
    return false;
  }
  if (value > most / multiplier) return false;
  bytes = value * multiplier;
  return true;
}

std::string UntouchedText(std::string_view dir) {
  return "the collection in " + intake::Printable(dir) + " was left as it was";
}

int FailChange(const Streams& streams, std::string_view command, const base::Status& status,
               std::string_view dir) {
  const std::string path(dir);
  return Failure(streams, command,
                 intake::Describe(status) + "; " +
                     store::WhatAFailedChangeLeft(path, intake::Printable(path)));
}

}  // namespace torvdb
