#include "sync.h"

#include <filesystem>
#include <string>
#include <vector>

#include "intake/encoding.h"
#include "intake/known_sources.h"
#include "intake/sync_plan.h"
#include "platform/file_system.h"
#include "source_plan.h"
#include "store/collection.h"
#include "store/record.h"

namespace torvdb {
namespace {

using intake::Comparison;
using intake::SyncState;

// Applies the sync in the change `updater` has begun: vanished sources out,
// the planned ones in (a source whose number changed loses its old
// article), touched ones remembered anew.
base::Status Apply(store::CollectionUpdater& updater, const SyncState& state,
                   const Comparison& comparison, const BuildPlan& plan,
                   const intake::SourceOptions& options, SyncCounts& counts) {
  store::NamedWriter* named = updater.named();
  if (named == nullptr) return base::Status(base::kFeatureUnavailable, "no named databases");
  for (const std::string& key : comparison.vanished) {
    const intake::KnownSource* known = state.known.Find(key);
    bool found = false;
    if (known != nullptr && state.present[static_cast<std::size_t>(known->number)]) {
      RETURN_IF_ERROR(updater.Remove(std::to_string(known->number), found));
    }
    RETURN_IF_ERROR(intake::ForgetSource(*named, key));
    ++counts.removed;
  }
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const intake::KnownSource* known = state.known.Find(plan.Key(i));
    if (known != nullptr && known->number != plan.number(i)) {
      bool found = false;
      RETURN_IF_ERROR(updater.Remove(std::to_string(known->number), found));
    }
  }
  AddCounts added;
  RETURN_IF_ERROR(AddPlanned(updater, state.known, plan, options, added));
  counts.added = added.added;
  counts.replaced = added.replaced;
  for (const auto& [key, source] : comparison.touched) {
    RETURN_IF_ERROR(intake::RememberSource(*named, key, source));
  }
  return base::Status::Ok();
}

// --dry-run: what a sync would do, one line each, and the sum.
int PrintDryRun(const Streams& streams, const std::string& dir, const intake::SourceFiles& files,
                const Comparison& comparison) {
  int64_t to_add = 0;
  for (std::size_t j = 0; j < comparison.to_plan.size(); ++j) {
    const bool is_new = comparison.is_new[j];
    to_add += is_new ? 1 : 0;
    streams.out << (is_new ? "add " : "replace ")
                << intake::Printable(files.Path(comparison.to_plan[j])) << "\n";
  }
  for (const std::string& key : comparison.vanished) {
    streams.out << "remove " << intake::Printable(key) << "\n";
  }
  streams.out << "would sync " << intake::Printable(dir) << ": " << to_add << " added, "
              << comparison.to_plan.size() - static_cast<std::size_t>(to_add) << " replaced, "
              << comparison.vanished.size() << " removed, " << comparison.unchanged
              << " unchanged\n";
  return kExitOk;
}

// Plans the new and changed sources and writes the change: in the
// begun `updater`, or, where there is no collection yet, as a build.
int SyncPlanned(const Invocation& invocation, const Streams& streams, SourcePlan& plan,
                const SyncState& state, const intake::SourceFiles& files,
                const Comparison& comparison, intake::PlanReport& report,
                store::CollectionUpdater& updater) {
  const std::string prefix = "torvdb sync: ";
  const std::string untouched = UntouchedText(plan.dir);
  intake::PlanSettings settings;
  settings.temp_dir = plan.dir;
  settings.keep_going = invocation.Has("keep-going");
  settings.known = &state.known;
  settings.highest_in_use = state.highest_in_use;
  if (report.errors.empty()) {
    plan.articles = PlanChecking(*invocation.files, files.Subset(comparison.to_plan), plan.options,
                                 settings, report);
  }
  for (const intake::SourceProblem& warning : report.warnings) {
    streams.err << prefix << "warning: " << warning.ToString() << "\n";
  }
  plan.warnings = intake::WarningCount(report.warnings);
  plan.skipped = std::move(report.skipped);
  plan.skipped_sources = report.skipped_sources;
  if (!report.errors.empty()) {
    for (const intake::SourceProblem& problem : report.errors) {
      streams.err << prefix << problem.ToString() << "\n";
    }
    streams.err << prefix << "refused (" << report.errors.size()
                << (report.errors.size() == 1 ? " problem); " : " problems); ") << untouched
                << "\n";
    return kExitFailure;
  }
  SyncCounts counts;
  counts.unchanged = comparison.unchanged;
  base::Status written;
  const bool nothing_to_do =
      plan.articles.empty() && comparison.vanished.empty() && comparison.touched.empty();
  if (state.collection && !nothing_to_do) {
    written = Apply(updater, state, comparison, plan.articles, plan.options, counts);
    if (written.ok()) written = updater.Commit();
  } else if (!state.collection) {
    written =
        WriteCollection(*invocation.files, plan.dir, plan.articles, plan.options, &state.known);
    counts.added = static_cast<int64_t>(plan.articles.size());
  }
  if (!written.ok()) return FailUntouched(streams, "sync", written, plan.dir);
  streams.out << "synced " << intake::Printable(plan.dir) << ": " << counts.added << " added, "
              << counts.replaced << " replaced, " << counts.removed << " removed, "
              << counts.unchanged << " unchanged, " << plan.warnings
              << (plan.warnings == 1 ? " warning" : " warnings") << PassedOverText(plan.articles)
              << "\n";
  return ReportSkipped(streams, "sync", plan, plan.articles.size());
}

}  // namespace

int RunSync(const Invocation& invocation, const Streams& streams) {
  SourcePlan plan;
  plan.dir = invocation.Value("out", ".");
  if (plan.dir.empty()) return UsageError(streams, "sync", "the directory name is empty");
  if (!SourceOptionsFrom(invocation, streams, "sync", plan.options)) return kExitUsage;
  const bool dry_run = invocation.Has("dry-run");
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
    // Read under the lock, held to the commit: no other change comes between.
    begun = updater.Begin(
        plan.dir, [&](store::Engine& table) { return intake::ReadSyncState(table, state); });
  } else if (exists) {
    store::Collection collection;
    begun = store::OpenCollection(plan.dir, collection, fs);
    if (begun.ok()) begun = intake::ReadSyncState(*collection.table, state);
    if (collection.table != nullptr) collection.table->Close();
  }
  if (!begun.ok()) return FailUntouched(streams, "sync", begun, plan.dir);

  intake::PlanReport report;
  intake::SourceFiles files = intake::CollectSourceFiles(fs, invocation.operands, report.errors);
  Comparison comparison;
  if (report.errors.empty()) {
    if (const base::Status compared = intake::CompareSources(fs, files, state, comparison);
        !compared.ok()) {
      return FailUntouched(streams, "sync", compared, plan.dir);
    }
    if (dry_run) return PrintDryRun(streams, plan.dir, files, comparison);
  }
  return SyncPlanned(invocation, streams, plan, state, files, comparison, report, updater);
}

}  // namespace torvdb
