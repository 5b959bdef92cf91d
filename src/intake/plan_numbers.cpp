#include "intake/plan_numbers.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/article_number.h"
#include "intake/encoding.h"
#include "intake/plan_source.h"
#include "store/collection.h"
#include "store/record.h"

namespace intake {
namespace {

// The digits of a stored NUM as they were written.
std::string Digits(const store::ArticleRecord& record) {
  const std::string_view num = store::Text(record.NUM);
  return std::string(num.substr(std::min(num.find_first_not_of(' '), num.size())));
}

}  // namespace

void NumberUnnumbered(const SourceFiles& files, const PlanSettings& settings,
                      std::vector<BuildPlan::Entry>& entries, PlanReport& report) {
  std::vector<bool> claimed(base::kNumberCount, false);
  int32_t highest = settings.highest_in_use;
  bool any_unnumbered = false;
  for (const BuildPlan::Entry& entry : entries) {
    if (entry.number == kUnnumbered) {
      any_unnumbered = true;
      continue;
    }
    claimed[static_cast<std::size_t>(entry.number)] = true;
    highest = std::max(highest, entry.number);
  }
  if (!any_unnumbered) return;
  const KnownSources* known = settings.known;
  if (known != nullptr) {
    highest = std::max(highest, known->highest_given);
    for (const auto& [key, source] : known->by_path) highest = std::max(highest, source.number);
    for (BuildPlan::Entry& entry : entries) {
      if (entry.number != kUnnumbered) continue;
      const KnownSource* remembered = known->Find(files.Key(entry.file));
      if (remembered == nullptr || claimed[static_cast<std::size_t>(remembered->number)]) continue;
      entry.number = remembered->number;
      claimed[static_cast<std::size_t>(entry.number)] = true;
    }
  }
  if (settings.vanished_by_hash != nullptr) {
    // A source that vanished and one with its bytes that appeared are one
    // article renamed: it keeps its number.
    for (BuildPlan::Entry& entry : entries) {
      if (entry.number != kUnnumbered) continue;
      if (known != nullptr && known->Find(files.Key(entry.file)) != nullptr) continue;
      const auto vanished = settings.vanished_by_hash->find(entry.hash);
      if (vanished == settings.vanished_by_hash->end() ||
          claimed[static_cast<std::size_t>(vanished->second)]) {
        continue;
      }
      entry.number = vanished->second;
      claimed[static_cast<std::size_t>(entry.number)] = true;
    }
  }
  highest = std::max(highest, 0);  // Q0 is no number to hand out
  for (BuildPlan::Entry& entry : entries) {
    if (entry.number != kUnnumbered) continue;
    if (highest >= base::kHighestNumber) {
      report.errors.push_back({files.Path(entry.file), 0,
                               "no article number is left to give (" +
                                   std::to_string(base::kHighestNumber) + " has been given)"});
      return;
    }
    entry.number = ++highest;
  }
}

bool DropDuplicates(const SourceFiles& files, bool keep_going,
                    std::vector<BuildPlan::Entry>& articles, PlanWriter& writer,
                    PlanReport& report) {
  // Equal values are the same article whatever the leading zeros: "42" and
  // "042" would both be Q42 to a reader. The first planned of equal numbers
  // stays first.
  std::sort(articles.begin(), articles.end(),
            [](const BuildPlan::Entry& a, const BuildPlan::Entry& b) {
              return a.number != b.number ? a.number < b.number : a.file < b.file;
            });
  std::size_t unique = 0;
  for (std::size_t i = 0; i < articles.size(); ++i) {
    if (unique > 0 && articles[unique - 1].number == articles[i].number) {
      BuildPlan::Slot first;
      BuildPlan::Slot again;
      if (!writer.ReadSlot(articles[unique - 1], first) || !writer.ReadSlot(articles[i], again)) {
        return false;
      }
      const std::size_t before = report.errors.size();
      report.errors.push_back({files.Path(articles[i].file), again.number_line,
                               "Number " + Digits(again.record) + " is already used by " +
                                   Printable(files.Path(articles[unique - 1].file)) + ":" +
                                   std::to_string(first.number_line)});
      SetAside(report, before, keep_going);
      continue;
    }
    articles[unique++] = articles[i];
  }
  articles.resize(unique);
  return true;
}

int64_t CheckTextLength(const SourceFiles& files, const std::vector<BuildPlan::Entry>& articles,
                        PlanWriter& writer, PlanReport& report) {
  int64_t text_length = 0;
  for (const BuildPlan::Entry& article : articles) {
    // START (text_length + 1) must be a signed 32-bit position too, even for
    // an empty body after a full text file.
    const bool start_fits = text_length < store::kMaxTextLength;
    text_length += article.body_length;
    if (!start_fits || text_length > store::kMaxTextLength) {
      BuildPlan::Slot slot;
      if (!writer.ReadSlot(article, slot)) break;
      report.errors.push_back({files.Path(article.file), slot.body_line,
                               "with this body the text file would hold " +
                                   std::to_string(text_length) + " bytes or more, past the " +
                                   std::to_string(store::kMaxTextLength) +
                                   " a collection can hold"});
      break;
    }
  }
  return text_length;
}

}  // namespace intake
