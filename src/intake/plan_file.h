// The unnamed temporary file a build's plan keeps its articles' records
// (and, within a budget, their bodies) in: an article's slot, and the
// writer that fills the file while the sources are read. The plan reads it
// back (BuildPlan::Read) when the collection is written.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "intake/build_plan.h"
#include "store/record.h"

namespace intake {

// An article's record and what else is needed of it now and then: for a
// message, or to tell whether its source changed.
struct __attribute__((packed)) BuildPlan::Slot {
  store::ArticleRecord record;  // NUM blank for a source that named no number
  int32_t number_line;
  int32_t body_line;
  int64_t body_offset;  // as Planned's
  uint64_t fields_hash;
  int64_t size;  // what the collection remembers of the file
  int64_t mtime_ns;
  uint64_t hash;
  uint32_t origin_length;  // the page's address follows the slot
  uint8_t body_follows;    // the body is kept, at kept_at
  // Where the kept body starts: after the address, or, written by a
  // worker, after the slots of its run (the slots close together, for the
  // passes that read only them).
  uint64_t kept_at;
};

// The temporary file a plan keeps its slots in, written through a buffer,
// and the problems of writing and reading it.
class PlanWriter {
 public:
  PlanWriter(BuildPlan& plan, PlanReport& report) : plan_(plan), report_(report) {}

  bool Open(const std::string& temp_dir);

  // Where the next bytes land in the file.
  uint64_t position() const { return flushed_ + buffer_.size(); }

  // For threads that write their own bytes: room for `length` bytes at the
  // end of the file (nothing buffered by Append may wait), and the write
  // there. Both safe from any thread; the failure is the caller's to
  // report (Failed).
  uint64_t Reserve(std::size_t length) { return flushed_.fetch_add(length); }
  base::Status WriteAt(uint64_t at, std::string_view bytes);
  // Reports `failure` of a thread's write, as Append reports its own.
  void Failed(const base::Status& failure);

  // Marks the slot at `slot`, whose body follows it, as one whose body is
  // read again when written.
  bool DropKeptBody(uint64_t slot);

  bool Append(std::string_view bytes);

  bool Flush();

  // Gives the article of `entry` another title in its record.
  bool Retitle(const BuildPlan::Entry& entry, std::string_view title);

  bool ReadSlot(const BuildPlan::Entry& entry, BuildPlan::Slot& slot);

 private:
  static constexpr std::size_t kBuffer = 1 << 20;

  bool Write(std::string_view bytes);

  bool Write(uint64_t at, std::string_view bytes);

  BuildPlan& plan_;
  PlanReport& report_;
  std::string where_;
  std::string buffer_;
  std::atomic<uint64_t> flushed_{0};
};

}  // namespace intake
