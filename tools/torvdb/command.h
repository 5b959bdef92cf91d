// What every torvdb command is given and answers with: its parsed command
// line, where it writes, its exit statuses, and the few ways it words a
// failure. The commands know this file, not the command table (cli.h).
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "platform/file_system.h"

namespace torvdb {

// Exit statuses: success, a failure of the work itself, a bad command line.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
// build, add and sync under --keep-going: done, but some sources were left out.
inline constexpr int kExitSkipped = 3;
// `torvdb search` answers as grep does: 1 when nothing matched, 2 for every
// error, a bad command line included.
inline constexpr int kExitNoMatch = 1;
inline constexpr int kExitTrouble = 2;

// A parsed command line: option values, flags given, and the operands.
// Of an option given more than once the last value counts (`values`); a
// repeatable one keeps them all (`repeated`). The collection the command
// works on arrives resolved, whichever way it was named.
struct Invocation {
  std::map<std::string, std::string, std::less<>> values;                 // the last of each
  std::map<std::string, std::vector<std::string>, std::less<>> repeated;  // all, in order
  std::set<std::string, std::less<>> flags;
  std::vector<std::string> operands;  // without a reader's DIR
  // The collection's directory: -C DIR (before or after the command, the
  // last one), else a reader's DIR operand, else PELMORA_COLLECTION, else
  // the current directory. Never empty.
  std::string collection = ".";
  // -q: no notices ("No records matched"); errors and warnings still.
  bool quiet = false;
  // -h or --version was given: the command does not run.
  bool help = false;
  bool version = false;
  // Threads of a content scan and of the reading of sources
  // (PELMORA_THREADS, read once at start-up; 0: the cores for a scan, one
  // thread for sources).
  int scan_threads = 0;
  // Every file the command touches, it touches through this.
  platform::FileSystem* files = &platform::RealFileSystem();

  bool Has(std::string_view flag) const { return flags.contains(flag); }
  // The option's value, or `fallback` when it was not given.
  std::string Value(std::string_view name, std::string_view fallback = {}) const;
  // Every value given to a repeatable option, in order.
  std::vector<std::string> All(std::string_view name) const;
};

// Where a command writes: its normal output and its diagnostics.
struct Streams {
  std::ostream& out;
  std::ostream& err;
  // `out` is a terminal: bytes from a collection must not reach it raw.
  bool out_is_terminal = false;
};

// Writes "torvdb COMMAND: MESSAGE" and the line pointing to the command's
// --help to err; returns kExitUsage.
int UsageError(const Streams& streams, std::string_view command, std::string_view message);

// Writes "torvdb COMMAND: MESSAGE" to err; returns kExitFailure.
int Failure(const Streams& streams, std::string_view command, std::string_view message);

// Parses a size option's value: "1500", "64K", "300M", "1G" (powers of
// 1024). False for anything else or a value above `most` (2 GiB unless
// given).
bool ParseSize(std::string_view text, int64_t& bytes, int64_t most = int64_t{2} << 30);

// "the collection in DIR was left as it was", DIR escaped for the terminal:
// what a command that fails or refuses says of the collection it would
// have changed.
std::string UntouchedText(std::string_view dir);

// For a change that failed: writes "torvdb COMMAND: " + the failure
// `status` (escaped) + "; " + what the failure left of the collection in
// `dir`, as found by opening it again (store/change_outcome.h: "left as it
// was" only when it is); returns kExitFailure.
int FailChange(const Streams& streams, std::string_view command, const base::Status& status,
               std::string_view dir);

}  // namespace torvdb
