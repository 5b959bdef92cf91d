#include "sync.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "intake/encoding.h"
#include "intake/known_sources.h"
#include "intake/sync_plan.h"
#include "intake/warnings.h"
#include "platform/file_system.h"
#include "source_plan.h"
#include "store/collection.h"
#include "store/record.h"

namespace torvdb {
namespace {

using intake::Comparison;
using intake::SyncState;

// The numbers the plan gives.
std::vector<bool> PlannedNumbers(const BuildPlan& plan) {
  std::vector<bool> planned(base::kNumberCount, false);
  for (std::size_t i = 0; i < plan.size(); ++i) {
    planned[static_cast<std::size_t>(plan.number(i))] = true;
  }
  return planned;
}

// What the sync does, counted from its plan alone, so that --dry-run and
// the sync itself say the same: a vanished source whose number a planned
// one takes was renamed (or replaced by it), the others are removed; a
// planned number in the table is replaced, the others added.
SyncCounts CountChange(const SyncState& state, const Comparison& comparison,
                       const BuildPlan& plan) {
  SyncCounts counts;
  counts.unchanged = comparison.unchanged;
  const std::vector<bool> planned = PlannedNumbers(plan);
  std::vector<bool> renamed(base::kNumberCount, false);
  for (const std::string& key : comparison.vanished) {
    const intake::KnownSource* known = state.known.Find(key);
    if (known != nullptr && planned[static_cast<std::size_t>(known->number)]) {
      renamed[static_cast<std::size_t>(known->number)] = true;
      ++counts.renamed;
    } else {
      ++counts.removed;
    }
  }
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const auto number = static_cast<std::size_t>(plan.number(i));
    if (renamed[number]) continue;
    ++(state.present[number] ? counts.replaced : counts.added);
  }
  return counts;
}

// Applies the sync in the change `updater` has begun: vanished sources out
// (but for those renamed, whose article the planned one replaces), the
// planned ones in (a source whose number changed loses its old article),
// touched ones remembered anew, those set aside before and gone forgotten.
base::Status Apply(store::CollectionUpdater& updater, const SyncState& state,
                   const Comparison& comparison, const BuildPlan& plan,
                   const intake::SourceOptions& options) {
  store::NamedWriter* named = updater.named();
  if (named == nullptr) return base::Status(base::kFeatureUnavailable, "no named databases");
  const std::vector<bool> planned = PlannedNumbers(plan);
  for (const std::string& key : comparison.vanished) {
    const intake::KnownSource* known = state.known.Find(key);
    bool found = false;
    if (known != nullptr && state.present[static_cast<std::size_t>(known->number)] &&
        !planned[static_cast<std::size_t>(known->number)]) {
      RETURN_IF_ERROR(updater.Remove(std::to_string(known->number), found));
    }
    RETURN_IF_ERROR(intake::ForgetSource(*named, key));
  }
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const intake::KnownSource* known = state.known.Find(plan.Key(i));
    if (known != nullptr && known->number != plan.number(i) &&
        state.present[static_cast<std::size_t>(known->number)]) {
      bool found = false;
      RETURN_IF_ERROR(updater.Remove(std::to_string(known->number), found));
    }
  }
  for (const std::string& key : comparison.set_aside_gone) {
    bool deleted = false;
    RETURN_IF_ERROR(named->DeleteNamed(intake::kSetAsideDatabase, key, deleted));
  }
  AddCounts added;
  RETURN_IF_ERROR(AddPlanned(updater, state.known, plan, options, added));
  for (const auto& [key, source] : comparison.touched) {
    RETURN_IF_ERROR(intake::RememberSource(*named, key, source));
  }
  return base::Status::Ok();
}

std::string CountsText(const SyncCounts& counts) {
  std::string text = std::to_string(counts.added) + " added, " + std::to_string(counts.replaced) +
                     " replaced, " + std::to_string(counts.removed) + " removed, ";
  if (counts.renamed > 0) text += std::to_string(counts.renamed) + " renamed, ";
  return text + std::to_string(counts.unchanged) + " unchanged";
}

// "; N refused before and unchanged", or "" for none.
std::string RefusedBeforeText(const Comparison& comparison) {
  if (comparison.refused_unchanged == 0) return "";
  return "; " + std::to_string(comparison.refused_unchanged) +
         (comparison.refused_unchanged == 1 ? " source" : " sources") +
         " refused before and unchanged";
}

// --dry-run: what the sync would do, one line each, and the same sum.
void PrintDryRun(const Streams& streams, const std::string& dir, const SyncState& state,
                 const Comparison& comparison, const SourcePlan& plan) {
  const BuildPlan& articles = plan.articles;
  const std::vector<bool> planned = PlannedNumbers(articles);
  // The vanished sources whose number a planned one takes, by number.
  std::map<int32_t, std::string> renamed;
  std::string lines;
  for (const std::string& key : comparison.vanished) {
    const intake::KnownSource* known = state.known.Find(key);
    if (known != nullptr && planned[static_cast<std::size_t>(known->number)]) {
      renamed.emplace(known->number, key);
    }
  }
  for (std::size_t i = 0; i < articles.size(); ++i) {
    const int32_t number = articles.number(i);
    const std::string shown =
        intake::Printable(articles.Path(i)) + " (Q" + std::to_string(number) + ")\n";
    if (const auto from = renamed.find(number); from != renamed.end()) {
      lines += "rename " + intake::Printable(from->second) + " to " + shown;
    } else {
      lines += (state.present[static_cast<std::size_t>(number)] ? "replace " : "add ") + shown;
    }
  }
  for (const std::string& key : comparison.vanished) {
    const intake::KnownSource* known = state.known.Find(key);
    if (known == nullptr || !renamed.contains(known->number)) {
      lines += "remove " + intake::Printable(key) + "\n";
    }
  }
  for (const intake::SourceProblem& problem : plan.skipped) {
    lines += "refuse " + problem.ToString() + "\n";
  }
  streams.out << lines << "would sync " << intake::Printable(dir) << ": "
              << CountsText(CountChange(state, comparison, articles)) << ", " << plan.warnings
              << (plan.warnings == 1 ? " warning" : " warnings")
              << PassedOverText(articles,
                                comparison.set_aside_unchanged - comparison.refused_unchanged)
              << RefusedBeforeText(comparison) << "\n";
}

}  // namespace

int RunSync(const Invocation& invocation, const Streams& streams) {
  SourcePlan plan;
  plan.dir = invocation.collection;
  if (plan.dir.empty()) return UsageError(streams, "sync", "the directory name is empty");
  if (!SourceOptionsFrom(invocation, streams, "sync", plan.options)) return kExitUsage;
  if (!WarningDetailFrom(invocation, streams, "sync", plan.warning_detail)) return kExitUsage;
  const bool dry_run = invocation.Has("dry-run");
  const std::string prefix = "torvdb sync: ";
  platform::FileSystem& fs = *invocation.files;
  platform::FileInfo table_file;
  const bool exists = fs.Look((std::filesystem::path(plan.dir) / store::kDatabaseFile).string(),
                              platform::Follow::kLinks, table_file)
                          .ok() &&
                      table_file.exists;
  SyncState state;
  store::CollectionUpdater updater({}, fs);
  base::Status begun = base::Status::Ok();
  if (exists && !dry_run) {
    // Read under the lock, held to the commit: no other change comes
    // between. The pair is opened for change only when there is one to
    // make: a sync that finds nothing changed reads no more than this.
    begun = updater.Look(plan.dir,
                         [&](store::Engine& table) { return intake::ReadSyncState(table, state); });
  } else if (exists) {
    store::Collection collection;
    begun = store::OpenCollection(plan.dir, collection, fs);
    if (begun.ok()) begun = intake::ReadSyncState(*collection.table, state);
    if (collection.table != nullptr) collection.table->Close();
  }
  if (!begun.ok()) return FailChange(streams, "sync", begun, plan.dir);
  // A collection that remembers no folders names them by its sources' names.
  if (state.known.roots.empty()) intake::DecodeRemembered(state);

  intake::PlanReport report;
  intake::CollectSettings collect;
  collect.known = &state.known;
  collect.follow_links = invocation.Has("follow-links");
  collect.threads = invocation.scan_threads;
  intake::SourceFiles files =
      intake::CollectSourceFiles(fs, invocation.operands, report.errors, collect);
  SettleWarningDetail(invocation, files, plan.warning_detail);
  Comparison comparison;
  if (report.errors.empty()) {
    if (const base::Status compared = intake::CompareSources(fs, files, state, comparison);
        !compared.ok()) {
      return FailChange(streams, "sync", compared, plan.dir);
    }
    // The entries are decoded for what follows, unless the tree is as
    // remembered (then nothing below looks at them).
    if (!comparison.to_plan.empty() || !comparison.vanished.empty() ||
        !comparison.touched.empty() || !comparison.set_aside_gone.empty()) {
      intake::DecodeRemembered(state);
    }
    intake::PlanSettings settings;
    settings.temp_dir = plan.dir;
    settings.keep_going = invocation.Has("keep-going");
    settings.threads = invocation.scan_threads;
    settings.known = &state.known;
    settings.highest_in_use = state.highest_in_use;
    settings.vanished_by_hash = &comparison.vanished_by_hash;
    plan.articles =
        PlanChecking(fs, files.Subset(comparison.to_plan), plan.options, settings, report);
  }
  plan.warnings = intake::WarningCount(report.warnings);
  plan.skipped = std::move(report.skipped);
  plan.skipped_sources = report.skipped_sources;
  ReportPassedOver(streams, "sync", plan.articles.files(), report.passed_over, plan.warning_detail);
  intake::ReportWarnings(report.warnings, plan.warning_detail, prefix, streams.err);
  if (!report.errors.empty()) {
    WriteAllProblems(streams, prefix, report.errors, plan.warning_detail);
    streams.err << prefix << "refused (" << report.errors.size()
                << (report.errors.size() == 1 ? " problem); " : " problems); ")
                << UntouchedText(plan.dir) << "\n";
    return kExitFailure;
  }
  if (dry_run) {
    PrintDryRun(streams, plan.dir, state, comparison, plan);
    return plan.skipped_sources == 0 ? kExitOk : kExitSkipped;
  }
  const SyncCounts counts = CountChange(state, comparison, plan.articles);
  base::Status written;
  const BuildPlan& articles = plan.articles;
  const bool nothing_to_do = articles.empty() && comparison.vanished.empty() &&
                             comparison.touched.empty() && comparison.set_aside_gone.empty() &&
                             articles.set_aside().empty() && articles.files().new_roots().empty();
  if (state.collection && !nothing_to_do) {
    written = updater.OpenChange();
    if (written.ok()) written = Apply(updater, state, comparison, articles, plan.options);
    if (written.ok()) written = updater.Commit();
  } else if (!state.collection) {
    written = WriteCollection(fs, plan.dir, articles, plan.options, &state.known);
  }
  if (!written.ok()) return FailChange(streams, "sync", written, plan.dir);
  streams.out << "synced " << intake::Printable(plan.dir) << ": " << CountsText(counts) << ", "
              << plan.warnings << (plan.warnings == 1 ? " warning" : " warnings")
              << PassedOverText(articles,
                                comparison.set_aside_unchanged - comparison.refused_unchanged)
              << RefusedBeforeText(comparison) << "\n";
  return ReportSkipped(streams, "sync", plan, articles.size());
}

}  // namespace torvdb
