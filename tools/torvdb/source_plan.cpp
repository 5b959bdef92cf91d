#include "source_plan.h"

#include <algorithm>
#include <limits>
#include <map>
#include <unordered_set>

#include "base/article_number.h"
#include "intake/encoding.h"
#include "intake/source_files.h"
#include "interrupt.h"
#include "progress.h"
#include "store/record.h"
namespace torvdb {
namespace {

constexpr std::size_t kMaxErrorsShown = 50;

}  // namespace

base::Status RememberSetAsideAndRoots(store::NamedWriter& named, const BuildPlan& plan,
                                      const intake::KnownSources* known) {
  const intake::SourceFiles& files = plan.files();
  for (const intake::SetAsideFile& aside : plan.set_aside()) {
    RETURN_IF_ERROR(intake::RememberSetAside(named, files.Key(aside.file), aside.source));
  }
  if (known != nullptr) {
    // A source set aside before that is an article now is set aside no more.
    for (std::size_t i = 0; i < plan.size() && !known->set_aside.empty(); ++i) {
      if (known->FindSetAside(plan.Key(i)) != nullptr) {
        RETURN_IF_ERROR(intake::ForgetSetAside(named, plan.Key(i)));
      }
    }
  }
  for (const auto& [key, real] : files.new_roots()) {
    RETURN_IF_ERROR(intake::RememberRoot(named, key, real));
  }
  return base::Status::Ok();
}

base::Status WriteCollection(platform::FileSystem& fs, const std::string& dir,
                             const BuildPlan& plan, const intake::SourceOptions& options,
                             const intake::KnownSources* known) {
  RETURN_IF_ERROR(fs.MakeDirectories(dir));
  store::CollectionBuilder builder({}, fs);
  const InterruptGuard guard(builder);
  RETURN_IF_ERROR(builder.Begin(dir));
  store::NamedWriter* named = builder.named();
  if (named == nullptr) return base::Status(base::kFeatureUnavailable, "no named databases");
  Progress progress("building");
  store::ArticleRecord record;
  std::string body;
  intake::KnownSource source;
  int64_t written = 0;
  // The sources of this build are remembered afresh; the highest number
  // ever given outlives those that are gone.
  int32_t highest = known != nullptr ? known->highest_given : -1;
  // The sources are remembered by name in the order of the names, each put
  // at the end of what the table holds of them so far (not somewhere
  // inside it), one beside each record: the writer puts them while the
  // readers are ahead of it with the bodies.
  const std::vector<uint32_t> by_name = plan.InFileOrder();
  if (by_name.size() != plan.size()) {
    return base::Status(base::kIllegalFunctionCall, "two articles of a plan share a source");
  }
  const auto remember = [&](std::size_t n) {
    const uint32_t i = by_name[n];
    RETURN_IF_ERROR(plan.Source(i, source));
    return intake::RememberSource(*named, plan.Key(i), source);
  };
  const auto added = [&](std::size_t i) {
    highest = std::max(highest, plan.number(i));
    written += plan.body_length(i);
    progress.Update(written, plan.text_length());
    return remember(i);
  };
  if (builder.PlacesText(plan.text_length())) {
    // The bodies are read and written to the text on the threads that read
    // them; here only the records and the sources go in, in order.
    const base::Status read = plan.ReadAhead(
        options, [&](int64_t at, std::string_view bytes) { return builder.PlaceText(at, bytes); },
        [&](std::size_t i, const store::ArticleRecord& got) {
          RETURN_IF_ERROR(builder.AddPlaced(got, plan.body_length(i)));
          return added(i);
        });
    if (!read.ok()) return read;
  } else {
    for (std::size_t i = 0; i < plan.size(); ++i) {
      RETURN_IF_ERROR(plan.Read(i, options, record, body));
      RETURN_IF_ERROR(builder.Add(record, body));
      RETURN_IF_ERROR(added(i));
    }
  }
  if (highest >= 0) RETURN_IF_ERROR(intake::RememberHighestGiven(*named, highest));
  if (known != nullptr) {
    // The folders a collection named its sources by outlive a build: named
    // again, they give the same names.
    for (const auto& [key, real] : known->roots)
      RETURN_IF_ERROR(intake::RememberRoot(*named, key, real));
  }
  RETURN_IF_ERROR(RememberSetAsideAndRoots(*named, plan, nullptr));
  return builder.Commit();
}

BuildPlan PlanChecking(platform::FileSystem& fs, intake::SourceFiles files,
                       const intake::SourceOptions& options, intake::PlanSettings settings,
                       intake::PlanReport& report) {
  Progress progress("checking");
  settings.progress = [&](int64_t done, int64_t total) { progress.Update(done, total); };
  return intake::PlanBuild(fs, std::move(files), options, settings, report);
}

bool SourceOptionsFrom(const Invocation& invocation, const Streams& streams,
                       std::string_view command, intake::SourceOptions& options) {
  options.raw = invocation.Has("raw");
  options.strict = invocation.Has("strict");
  options.truncate = invocation.Has("truncate");
  options.number_from_name = invocation.Has("number-from-name");
  options.no_links = invocation.Has("no-links");
  options.markdown_raw = invocation.Has("markdown-raw");
  options.unnumbered_ok = true;  // the collection numbers them
  if (invocation.values.contains("input-format")) {
    intake::SourceFormat format;
    if (!intake::ParseFormatName(invocation.Value("input-format"), format)) {
      UsageError(streams, command,
                 "--input-format takes header, markdown, html or man, not \"" +
                     intake::Printable(invocation.Value("input-format")) + "\"");
      return false;
    }
    options.format = format;
  }
  if (invocation.values.contains("max-source-size") &&
      // Any size: past what a text file holds, the text's own limit refuses.
      !ParseSize(invocation.Value("max-source-size"), options.max_source_size,
                 std::numeric_limits<int64_t>::max())) {
    UsageError(streams, command,
               "--max-source-size takes a size in bytes (suffix K, M or G), not \"" +
                   intake::Printable(invocation.Value("max-source-size")) + "\"");
    return false;
  }
  if (invocation.values.contains("encoding")) {
    options.encoding = invocation.Value("encoding");
    if (!intake::IsKnownEncoding(options.encoding)) {
      UsageError(streams, command,
                 "--encoding takes an encoding iconv knows (latin1, windows-1251, KOI8-R, ...), "
                 "not \"" +
                     intake::Printable(options.encoding) + "\"");
      return false;
    }
  }
  for (auto [name, field] : {std::pair{"product", &options.defaults.product},
                             std::pair{"product-version", &options.defaults.version},
                             std::pair{"os", &options.defaults.os}}) {
    if (invocation.values.contains(name)) *field = invocation.Value(name);
  }
  options.title_strip = invocation.Value("title-strip");
  return true;
}

namespace {

// Writes the first problems of `problems` (then how many more) after `prefix`.
void WriteProblems(const Streams& streams, const std::string& prefix,
                   const std::vector<intake::SourceProblem>& problems,
                   intake::WarningDetail detail) {
  const std::size_t shown =
      detail == intake::WarningDetail::kAll ? problems.size() : kMaxErrorsShown;
  std::string batch;
  for (std::size_t i = 0; i < problems.size() && i < shown; ++i) {
    batch.append(prefix).append(problems[i].ToString()).append("\n");
  }
  streams.err << batch;
  if (problems.size() > shown) {
    streams.err << prefix << "... and " << problems.size() - kMaxErrorsShown << " more problems\n";
  }
}

}  // namespace

bool WarningDetailFrom(const Invocation& invocation, const Streams& streams,
                       std::string_view command, intake::WarningDetail& detail) {
  if (std::string error;
      !intake::ParseWarningDetail(invocation.Value("warnings", "summed"), detail, error)) {
    UsageError(streams, command, error);
    return false;
  }
  return true;
}

void SettleWarningDetail(const Invocation& invocation, const intake::SourceFiles& files,
                         intake::WarningDetail& detail) {
  if (invocation.values.contains("warnings")) return;
  if (files.warnings_setting() == "all") detail = intake::WarningDetail::kAll;
}

void ReportPassedOver(const Streams& streams, std::string_view command,
                      const intake::SourceFiles& files,
                      const std::vector<intake::SourceProblem>& read_and_passed,
                      intake::WarningDetail detail) {
  const std::string prefix = "torvdb " + std::string(command) + ": ";
  std::vector<intake::SourceProblem> notices = files.notices();
  if (detail == intake::WarningDetail::kAll) {
    notices.insert(notices.end(), files.passed_over_files().begin(),
                   files.passed_over_files().end());
    notices.insert(notices.end(), read_and_passed.begin(), read_and_passed.end());
  }
  intake::ReportWarnings(notices, intake::WarningDetail::kAll, prefix, streams.err);
}

void WriteAllProblems(const Streams& streams, const std::string& prefix,
                      const std::vector<intake::SourceProblem>& problems,
                      intake::WarningDetail detail) {
  WriteProblems(streams, prefix, problems, detail);
}

int PlanSources(const Invocation& invocation, const Streams& streams, std::string_view command,
                std::string_view untouched, SourcePlan& plan) {
  plan.dir = invocation.collection;
  if (plan.dir.empty()) return UsageError(streams, command, "the directory name is empty");
  if (!SourceOptionsFrom(invocation, streams, command, plan.options)) return kExitUsage;
  if (!WarningDetailFrom(invocation, streams, command, plan.warning_detail)) return kExitUsage;
  const std::string prefix = "torvdb " + std::string(command) + ": ";
  intake::PlanReport report;
  intake::PlanSettings settings;
  settings.temp_dir = plan.dir;
  settings.keep_going = invocation.Has("keep-going");
  settings.threads = invocation.scan_threads;
  if (const base::Status loaded =
          intake::LoadKnownSources(*invocation.files, plan.dir, plan.known, plan.highest_in_use);
      !loaded.ok()) {
    // A build replaces a collection it cannot read; a change cannot.
    if (command != "build") {
      return Failure(streams, command, intake::Describe(loaded) + "; " + std::string(untouched));
    }
    plan.known = intake::KnownSources{};
    plan.highest_in_use = -1;
  }
  settings.known = &plan.known;
  settings.highest_in_use = plan.highest_in_use;
  intake::CollectSettings collect;
  collect.known = &plan.known;
  collect.follow_links = invocation.Has("follow-links");
  collect.threads = invocation.scan_threads;
  intake::SourceFiles files =
      intake::CollectSourceFiles(*invocation.files, invocation.operands, report.errors, collect);
  SettleWarningDetail(invocation, files, plan.warning_detail);
  // A build replaces the collection: a source it remembers that this build
  // does not name, and one with its bytes that it names anew, are one
  // article renamed, which keeps its number (as a sync keeps it).
  std::map<uint64_t, int32_t> vanished_by_hash;
  if (command == "build" && !plan.known.by_path.empty()) {
    std::unordered_set<std::string> named;
    for (std::size_t i = 0; i < files.size(); ++i) named.insert(intake::StoredKey(files.Key(i)));
    for (const auto& [key, source] : plan.known.by_path) {
      if (!named.contains(key)) vanished_by_hash.emplace(source.hash, source.number);
    }
    settings.vanished_by_hash = &vanished_by_hash;
  }
  plan.articles = PlanChecking(*invocation.files, std::move(files), plan.options, settings, report);
  plan.warnings = intake::WarningCount(report.warnings);
  plan.skipped = std::move(report.skipped);
  plan.skipped_sources = report.skipped_sources;
  ReportPassedOver(streams, command, plan.articles.files(), report.passed_over,
                   plan.warning_detail);
  intake::ReportWarnings(report.warnings, plan.warning_detail, prefix, streams.err);
  std::vector<intake::SourceProblem>& errors = report.errors;
  if (errors.empty() && plan.articles.empty()) {
    errors.push_back({invocation.operands.front(), 0, "no article source files found"});
  }
  if (errors.empty()) return kExitOk;
  WriteProblems(streams, prefix, errors, plan.warning_detail);
  streams.err << prefix << "refused (" << errors.size()
              << (errors.size() == 1 ? " problem" : " problems") << "); " << untouched << "\n";
  return kExitFailure;
}

int ReportSkipped(const Streams& streams, std::string_view command, const SourcePlan& plan,
                  std::size_t written) {
  if (plan.skipped_sources == 0) return kExitOk;
  const std::string prefix = "torvdb " + std::string(command) + ": ";
  streams.err << prefix << "left out:\n";
  WriteProblems(streams, prefix, plan.skipped, plan.warning_detail);
  const std::string_view done = command == "add"    ? "added "
                                : command == "sync" ? "synced "
                                                    : "built ";
  streams.err << prefix << done << written << (written == 1 ? " article; " : " articles; ")
              << "skipped " << plan.skipped_sources
              << (plan.skipped_sources == 1 ? " source\n" : " sources\n");
  return kExitSkipped;
}

std::string PassedOverText(const BuildPlan& plan, int64_t passed_before) {
  std::size_t count = plan.files().passed_over() + static_cast<std::size_t>(passed_before);
  for (const intake::SetAsideFile& aside : plan.set_aside()) {
    if (aside.source.reason != intake::SetAsideReason::kRefused) ++count;
  }
  if (count == 0) return "";
  return "; " + std::to_string(count) +
         (count == 1 ? " file that is no article" : " files that are no articles") + " passed over";
}

base::Status BeginChange(store::CollectionUpdater& updater, const std::string& dir,
                         intake::KnownSources& known, int32_t& highest_in_use) {
  return updater.Begin(dir, [&](store::Engine& table) {
    RETURN_IF_ERROR(intake::ReadKnownSources(table, known));
    return intake::HighestNumberInUse(table, highest_in_use);
  });
}

base::Status AddPlanned(store::CollectionUpdater& updater, const intake::KnownSources& known,
                        const BuildPlan& articles, const intake::SourceOptions& options,
                        AddCounts& counts) {
  store::NamedWriter* named = updater.named();
  if (named == nullptr) return base::Status(base::kFeatureUnavailable, "no named databases");
  // A number the plan gives is no longer that of another source it was
  // remembered for: that source is forgotten.
  std::vector<bool> planned(base::kNumberCount, false);
  for (std::size_t i = 0; i < articles.size(); ++i) {
    planned[static_cast<std::size_t>(articles.number(i))] = true;
  }
  std::vector<std::string> displaced;
  for (const auto& [key, source] : known.by_path) {
    if (planned[static_cast<std::size_t>(source.number)]) displaced.push_back(key);
  }
  for (const std::string& key : displaced) RETURN_IF_ERROR(intake::ForgetSource(*named, key));
  store::ArticleRecord record;
  std::string body;
  intake::KnownSource source;
  int32_t highest = known.highest_given;
  for (std::size_t i = 0; i < articles.size(); ++i) {
    RETURN_IF_ERROR(articles.Read(i, options, record, body, &source));
    // The updater replaces an article of the same number, in whichever
    // form it was stored.
    bool replaced = false;
    RETURN_IF_ERROR(updater.Add(record, body, replaced));
    RETURN_IF_ERROR(intake::RememberSource(*named, articles.Key(i), source));
    highest = std::max(highest, articles.number(i));
    ++(replaced ? counts.replaced : counts.added);
    counts.text_bytes += articles.body_length(i);
  }
  if (highest >= 0) RETURN_IF_ERROR(intake::RememberHighestGiven(*named, highest));
  return RememberSetAsideAndRoots(*named, articles, &known);
}

base::Status AddArticles(platform::FileSystem& fs, const std::string& dir,
                         const BuildPlan& articles, const intake::SourceOptions& options,
                         AddCounts& counts, const intake::KnownSources* planned_with,
                         int32_t planned_highest) {
  counts = AddCounts{};
  store::CollectionUpdater updater({}, fs);
  intake::KnownSources known;
  int32_t highest_in_use = -1;
  RETURN_IF_ERROR(BeginChange(updater, dir, known, highest_in_use));
  // The numbers were given from what the collection held when the sources
  // were read; another change since would make them clash.
  if (planned_with != nullptr && (known != *planned_with || highest_in_use != planned_highest)) {
    return base::Status(base::kDeviceIoError,
                        "the collection changed while the sources were read (run the command "
                        "again)");
  }
  RETURN_IF_ERROR(AddPlanned(updater, known, articles, options, counts));
  return updater.Commit();
}

}  // namespace torvdb
