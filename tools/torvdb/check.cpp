#include "check.h"

#include <cstddef>

namespace torvdb {
namespace {

constexpr std::size_t kMaxProblemsShown = 50;

}  // namespace

int RunCheck(const Invocation& invocation, const Streams& streams) {
  const std::string& dir = invocation.collection;
  CheckReport report;
  const base::Status opened = CheckCollection(dir, report);
  if (!opened.ok()) {
    return Failure(streams, "check",
                   "cannot open the collection in " + dir + ": " + opened.Message());
  }
  for (std::size_t i = 0; i < report.problems.size() && i < kMaxProblemsShown; ++i) {
    streams.err << "torvdb check: " << report.problems[i] << "\n";
  }
  if (report.problems.size() > kMaxProblemsShown) {
    streams.err << "torvdb check: ... and " << report.problems.size() - kMaxProblemsShown
                << " more problems\n";
  }
  if (report.outside_bytes > 0 && !invocation.quiet) {
    streams.err << "torvdb check: " << report.outside_bytes
                << " bytes of the text file lie outside every body (" << report.trailing_bytes
                << " of them after the last body): no search credits them; torvdb compact "
                   "drops them\n";
  }
  streams.out << dir << ": " << report.records << " records, " << report.text_length
              << " bytes of text: "
              << (report.problems.empty() ? "OK"
                                          : std::to_string(report.problems.size()) + " problems")
              << "\n";
  return report.problems.empty() ? kExitOk : kExitFailure;
}

}  // namespace torvdb
