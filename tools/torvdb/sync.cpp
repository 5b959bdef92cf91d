#include "sync.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "build.h"
#include "encoding.h"
#include "known_sources.h"
#include "platform/file_system.h"
#include "store/change_outcome.h"
#include "store/collection.h"
#include "store/record.h"
#include "update.h"

namespace torvdb {
namespace {

constexpr std::size_t kNumbers = 1000000;

// What a sync starts from: what the collection remembers, and which
// numbers its table holds.
struct SyncState {
  bool collection = false;  // false: there is none yet, the sync builds one
  KnownSources known;
  int32_t highest_in_use = -1;
  std::vector<bool> present = std::vector<bool>(kNumbers, false);
};

base::Status ReadState(store::Engine& table, SyncState& state) {
  state.collection = true;
  RETURN_IF_ERROR(ReadKnownSources(table, state.known));
  return store::WalkIndex(table, store::kNumIdx, [&](const store::ArticleRecord& record) {
    int32_t value = 0;
    for (char c : store::Text(record.NUM)) {
      if (c >= '0' && c <= '9') value = value * 10 + (c - '0');
    }
    state.present[static_cast<std::size_t>(value)] = true;
    state.highest_in_use = std::max(state.highest_in_use, value);
    return base::Status::Ok();
  });
}

// What the sources are against what the collection remembers.
struct Comparison {
  std::vector<std::size_t> to_plan;  // new or changed, in list order
  std::vector<bool> is_new;          // per entry of to_plan
  // Same bytes, another modification time: remembered anew.
  std::vector<std::pair<std::string, KnownSource>> touched;
  std::vector<std::string> vanished;  // stored keys
  int64_t unchanged = 0;
};

// Whether file `i`, remembered as `known`, is as it was; `touched` (with
// its modification time in `mtime_ns`) when only its time changed.
base::Status IsUnchanged(const SourceFiles& files, std::size_t i, const KnownSource& known,
                         bool& unchanged, bool& touched, int64_t& mtime_ns) {
  unchanged = false;
  touched = false;
  platform::FileInfo info;
  const std::string path = files.Path(i);
  RETURN_IF_ERROR(platform::RealFileSystem().Look(path, platform::Follow::kLinks, info));
  if (!info.exists || info.size != known.size) return base::Status::Ok();
  mtime_ns = info.modified_ns;
  if (info.modified_ns == known.mtime_ns) {
    unchanged = true;
    return base::Status::Ok();
  }
  uint64_t hash = 0;
  // A file that cannot be read now is planned, which says why.
  if (!HashSourceFile(path, info.size, hash).ok()) return base::Status::Ok();
  unchanged = hash == known.hash;
  touched = unchanged;
  return base::Status::Ok();
}

base::Status Compare(const SourceFiles& files, const SyncState& state, Comparison& comparison) {
  // The remembered sources a file was found for: the others below the
  // folders named have vanished.
  std::unordered_set<const KnownSource*> found;
  found.reserve(state.known.by_path.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string key = files.Key(i);
    const KnownSource* known = state.known.Find(key);
    if (known != nullptr) found.insert(known);
    const bool in_table =
        known != nullptr && state.present[static_cast<std::size_t>(known->number)];
    bool unchanged = false;
    bool touched = false;
    int64_t mtime_ns = 0;
    if (in_table) RETURN_IF_ERROR(IsUnchanged(files, i, *known, unchanged, touched, mtime_ns));
    if (unchanged) {
      ++comparison.unchanged;
      if (touched) {
        KnownSource again = *known;
        again.mtime_ns = mtime_ns;
        comparison.touched.emplace_back(key, std::move(again));
      }
      continue;
    }
    comparison.to_plan.push_back(i);
    comparison.is_new.push_back(!in_table);
  }
  for (const auto& [key, source] : state.known.by_path) {
    if (!found.contains(&source) && files.Covers(key)) comparison.vanished.push_back(key);
  }
  return base::Status::Ok();
}

// Applies the sync in the change `updater` has begun: vanished sources out,
// the planned ones in (a source whose number changed loses its old
// article), touched ones remembered anew.
base::Status Apply(store::CollectionUpdater& updater, const SyncState& state,
                   const Comparison& comparison, const BuildPlan& plan,
                   const SourceOptions& options, SyncCounts& counts) {
  store::NamedWriter* named = updater.named();
  if (named == nullptr) return base::Status(base::kFeatureUnavailable, "no named databases");
  for (const std::string& key : comparison.vanished) {
    const KnownSource* known = state.known.Find(key);
    bool found = false;
    if (known != nullptr && state.present[static_cast<std::size_t>(known->number)]) {
      RETURN_IF_ERROR(updater.Remove(std::to_string(known->number), found));
    }
    RETURN_IF_ERROR(ForgetSource(*named, key));
    ++counts.removed;
  }
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const KnownSource* known = state.known.Find(plan.Key(i));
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
    RETURN_IF_ERROR(RememberSource(*named, key, source));
  }
  return base::Status::Ok();
}

std::string Describe(const base::Status& status) {
  return Printable(status.detail().empty() ? std::string(base::ErrorText(status.code()))
                                           : status.Message());
}

// --dry-run: what a sync would do, one line each, and the sum.
int PrintDryRun(const Streams& streams, const std::string& dir, const SourceFiles& files,
                const Comparison& comparison) {
  int64_t to_add = 0;
  for (std::size_t j = 0; j < comparison.to_plan.size(); ++j) {
    const bool is_new = comparison.is_new[j];
    to_add += is_new ? 1 : 0;
    streams.out << (is_new ? "add " : "replace ") << Printable(files.Path(comparison.to_plan[j]))
                << "\n";
  }
  for (const std::string& key : comparison.vanished) {
    streams.out << "remove " << Printable(key) << "\n";
  }
  streams.out << "would sync " << Printable(dir) << ": " << to_add << " added, "
              << comparison.to_plan.size() - static_cast<std::size_t>(to_add) << " replaced, "
              << comparison.vanished.size() << " removed, " << comparison.unchanged
              << " unchanged\n";
  return kExitOk;
}

// Plans the new and changed sources and writes the change: in the
// begun `updater`, or, where there is no collection yet, as a build.
int SyncPlanned(const Invocation& invocation, const Streams& streams, SourcePlan& plan,
                const SyncState& state, const SourceFiles& files, const Comparison& comparison,
                PlanReport& report, store::CollectionUpdater& updater) {
  const std::string prefix = "torvdb sync: ";
  const auto untouched = [&] {
    return store::WhatAFailedChangeLeft(plan.dir, Printable(plan.dir));
  };
  PlanSettings settings;
  settings.temp_dir = plan.dir;
  settings.keep_going = invocation.Has("keep-going");
  settings.known = &state.known;
  settings.highest_in_use = state.highest_in_use;
  if (report.errors.empty()) {
    plan.articles = PlanBuild(files.Subset(comparison.to_plan), plan.options, settings, report);
  }
  for (const SourceProblem& warning : report.warnings) {
    streams.err << prefix << "warning: " << warning.ToString() << "\n";
  }
  plan.warnings = report.warnings.size();
  plan.skipped = std::move(report.skipped);
  plan.skipped_sources = report.skipped_sources;
  if (!report.errors.empty()) {
    for (const SourceProblem& problem : report.errors) {
      streams.err << prefix << problem.ToString() << "\n";
    }
    streams.err << prefix << "refused (" << report.errors.size()
                << (report.errors.size() == 1 ? " problem); " : " problems); ") << untouched()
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
    written = WriteCollection(plan.dir, plan.articles, plan.options, &state.known);
    counts.added = static_cast<int64_t>(plan.articles.size());
  }
  if (!written.ok()) return Failure(streams, "sync", Describe(written) + "; " + untouched());
  streams.out << "synced " << Printable(plan.dir) << ": " << counts.added << " added, "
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
  const auto untouched = [&] {
    return "; " + store::WhatAFailedChangeLeft(plan.dir, Printable(plan.dir));
  };
  const bool dry_run = invocation.Has("dry-run");
  std::error_code error;
  const bool exists =
      std::filesystem::exists(std::filesystem::path(plan.dir) / store::kDatabaseFile, error);
  SyncState state;
  store::CollectionUpdater updater;
  base::Status begun = base::Status::Ok();
  if (exists && !dry_run) {
    // Read under the lock, held to the commit: no other change comes between.
    begun = updater.Begin(plan.dir, [&](store::Engine& table) { return ReadState(table, state); });
  } else if (exists) {
    store::Collection collection;
    begun = store::OpenCollection(plan.dir, collection);
    if (begun.ok()) begun = ReadState(*collection.table, state);
    if (collection.table != nullptr) collection.table->Close();
  }
  if (!begun.ok()) return Failure(streams, "sync", Describe(begun) + untouched());

  PlanReport report;
  SourceFiles files = CollectSourceFiles(invocation.operands, report.errors);
  Comparison comparison;
  if (report.errors.empty()) {
    if (const base::Status compared = Compare(files, state, comparison); !compared.ok()) {
      return Failure(streams, "sync", Describe(compared) + untouched());
    }
    if (dry_run) return PrintDryRun(streams, plan.dir, files, comparison);
  }
  return SyncPlanned(invocation, streams, plan, state, files, comparison, report, updater);
}

}  // namespace torvdb
