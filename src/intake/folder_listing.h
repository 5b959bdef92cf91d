// The listing of one folder of sources, and listings made ahead of the
// walk on worker threads.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/status.h"
#include "platform/file_system.h"
#include "store/signal_block.h"

namespace intake {

struct Listed {
  uint64_t begin = 0;
  uint32_t length = 0;
  platform::EntryKind kind = platform::EntryKind::kFile;
  platform::FileInfo info;
};

// One folder's listing, its entries sorted by name, the hidden names and
// the collection's own left out.
struct Listing {
  base::Status status;
  std::string names;
  std::vector<Listed> entries;
  bool has_config = false;
  bool has_ignore = false;
};

// Lists the folder `dir` into `listing`.
void ListFolder(platform::FileSystem& fs, const std::string& dir, Listing& listing);

// Folders listed ahead of the walk on worker threads: the walk asks for
// the folders it will enter, in its order, and takes each listing as it
// enters the folder, so what it finds is what one thread finds. At most
// kAheadPerThread listings per thread wait, asked or done; the folders
// asked for past that wait by name, the last asked first (the walk enters
// a folder's own folders before those after it), until a listing is taken.
class ListingsAhead {
 public:
  static constexpr std::size_t kAheadPerThread = 4;

  ListingsAhead(platform::FileSystem& fs, int threads)
      : fs_(fs), limit_(kAheadPerThread * static_cast<std::size_t>(threads)) {
    // The signals that stop a build reach its own thread, which holds them
    // off while it swaps the collection in, never a worker.
    const store::SignalBlock hold;
    for (int t = 0; t < threads; ++t) threads_.emplace_back([this] { Run(); });
  }
  ListingsAhead(const ListingsAhead&) = delete;
  ListingsAhead& operator=(const ListingsAhead&) = delete;
  ~ListingsAhead() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    asked_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

  // The folders `dirs`, in the order the walk enters them.
  void Ask(const std::vector<std::string>& dirs) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      later_.insert(later_.begin(), dirs.begin(), dirs.end());
      Begin();
    }
    asked_.notify_all();
  }

  // `dir`'s listing: the one listed ahead, else listed here.
  void Take(const std::string& dir, Listing& listing) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto it = waiting_.find(dir);
    // The walk enters the folders in the order asked: the one it enters is
    // handed out already, or the first of those waiting by name.
    if (it == waiting_.end() && !later_.empty()) {
      const auto named =
          later_.front() == dir ? later_.begin() : std::find(later_.begin(), later_.end(), dir);
      if (named != later_.end()) later_.erase(named);
    }
    if (it != waiting_.end() && !it->second.begun) {
      // Not begun yet: listed here, and no worker will.
      queue_.erase(std::find(queue_.begin(), queue_.end(), dir));
      waiting_.erase(it);
      it = waiting_.end();
    }
    if (it == waiting_.end()) {
      lock.unlock();
      ListFolder(fs_, dir, listing);
      return;
    }
    done_.wait(lock, [&] { return it->second.done; });
    listing = std::move(it->second.listing);
    waiting_.erase(it);
    const bool begun = Begin();
    lock.unlock();
    if (begun) asked_.notify_all();
  }

 private:
  struct State {
    bool begun = false;
    bool done = false;
    Listing listing;
  };

  // Hands the folders waiting by name to the workers, as far as the
  // limit allows. Whether it handed any.
  bool Begin() {
    bool any = false;
    while (waiting_.size() < limit_ && !later_.empty()) {
      std::string dir = std::move(later_.front());
      later_.pop_front();
      if (waiting_.contains(dir)) continue;
      waiting_.emplace(dir, State{});
      queue_.push_back(std::move(dir));
      any = true;
    }
    return any;
  }

  void Run() {
    for (;;) {
      std::string dir;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        asked_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (stop_) return;
        dir = std::move(queue_.front());
        queue_.pop_front();
        waiting_[dir].begun = true;
      }
      Listing listing;
      ListFolder(fs_, dir, listing);
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        State& state = waiting_[dir];
        state.listing = std::move(listing);
        state.done = true;
      }
      done_.notify_all();
    }
  }

  platform::FileSystem& fs_;
  const std::size_t limit_;
  std::mutex mutex_;
  std::condition_variable asked_;
  std::condition_variable done_;
  std::deque<std::string> queue_;         // handed to the workers, not begun
  std::deque<std::string> later_;         // asked for past the limit
  std::map<std::string, State> waiting_;  // asked for and not taken
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace intake
