// Appending to a new file on a thread of its own: the writer of a
// collection fills the next piece of its text while the one before goes to
// the file, so the copy into the page cache costs the writer no time of its
// own. One piece is in flight at a time, so the memory held is two pieces.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "base/status.h"
#include "platform/file_system.h"
#include "store/text_file.h"

namespace store {

class BackgroundAppend {
 public:
  // Appends to `file`, which must outlive this and which nobody else
  // writes until Wait has returned.
  explicit BackgroundAppend(platform::NewFile& file);
  // Waits for the piece in flight (its failure is then lost: a build that
  // gives up has one of its own).
  ~BackgroundAppend();
  BackgroundAppend(const BackgroundAppend&) = delete;
  BackgroundAppend& operator=(const BackgroundAppend&) = delete;

  // Waits for the piece before, then hands `piece` over: it comes back
  // empty, with the capacity of the piece before. Fails, handing nothing
  // over, with the failure of an earlier piece, which every later call
  // repeats.
  base::Status Append(std::string& piece);
  // (The one writer of the file's pieces, and of its sync, is the thread.)
  // The same for `length` bytes of `source` from 0-based `offset`
  // (TextFile::AppendTo), which must stay open until Wait has returned.
  base::Status AppendFrom(TextFile& source, int64_t offset, int64_t length);
  // Makes what was handed over durable (NewFile::Sync) once it is in the
  // file, while the caller goes on; fails as Append.
  base::Status SyncBehind();
  // Waits until every piece handed over is in the file; fails as Append.
  base::Status Wait();

 private:
  void Run();

  platform::NewFile& file_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::string in_flight_;
  bool sync_ = false;                // a sync in flight instead of in_flight_
  TextFile* copy_source_ = nullptr;  // in flight instead of in_flight_ when set
  int64_t copy_offset_ = 0;
  int64_t copy_length_ = 0;
  bool busy_ = false;  // in_flight_ is being written (or waits to be)
  bool stop_ = false;
  base::Status failure_;
  std::thread thread_;
};

}  // namespace store
