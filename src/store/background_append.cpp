#include "store/background_append.h"

#include <utility>

#include "store/signal_block.h"

namespace store {

BackgroundAppend::BackgroundAppend(platform::NewFile& file) : file_(file) {
  const SignalBlock hold;  // the thread never takes the signals a build holds off
  thread_ = std::thread([this] { Run(); });
}

BackgroundAppend::~BackgroundAppend() {
  {
    const std::lock_guard<std::mutex> hold(lock_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

base::Status BackgroundAppend::Append(std::string& piece) {
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [&] { return !busy_; });
  if (!failure_.ok()) return failure_;
  in_flight_.clear();
  in_flight_.swap(piece);
  busy_ = true;
  hold.unlock();
  changed_.notify_all();
  return base::Status::Ok();
}

base::Status BackgroundAppend::AppendFrom(TextFile& source, int64_t offset, int64_t length) {
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [&] { return !busy_; });
  if (!failure_.ok()) return failure_;
  in_flight_.clear();
  copy_source_ = &source;
  copy_offset_ = offset;
  copy_length_ = length;
  busy_ = true;
  hold.unlock();
  changed_.notify_all();
  return base::Status::Ok();
}

base::Status BackgroundAppend::SyncBehind() {
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [&] { return !busy_; });
  if (!failure_.ok()) return failure_;
  in_flight_.clear();
  sync_ = true;
  busy_ = true;
  hold.unlock();
  changed_.notify_all();
  return base::Status::Ok();
}

base::Status BackgroundAppend::Wait() {
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [&] { return !busy_; });
  return failure_;
}

void BackgroundAppend::Run() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    changed_.wait(hold, [&] { return busy_ || stop_; });
    if (!busy_) return;  // stopped with nothing left to write
    TextFile* const source = copy_source_;
    const bool sync = sync_;
    copy_source_ = nullptr;
    sync_ = false;
    hold.unlock();
    const base::Status written = sync ? file_.Sync()
                                 : source != nullptr
                                     ? source->AppendTo(file_, copy_offset_, copy_length_)
                                     : file_.Append(in_flight_);
    hold.lock();
    if (!written.ok() && failure_.ok()) failure_ = written;
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace store
