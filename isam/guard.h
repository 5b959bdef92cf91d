// Reads of a damaged database end in an error, never in a crash.
//
// LMDB reads a database through a map of its file and trusts what it finds
// there: a damaged page can send it past the end of the file (SIGBUS),
// through a wild offset taken from the page (SIGSEGV) or into one of its
// own assertions (which would abort). Every call of the reader that makes
// LMDB read the map, or reads the map itself, runs inside Guarded(): a
// fault whose address lies within the reach of the map that region reads,
// or an LMDB assertion, while this thread is inside the region, jumps back
// to where the region began, and the reader fails the call with
// kCollectionDamaged.
//
// An LMDB call that never returns (a damaged page can send its binary
// search round for ever) is cut short the same way: a watchdog thread looks
// once a second at every reading thread, and one that has stayed inside
// the same guarded region for kStuckSeconds is sent a signal that jumps it
// out; no single LMDB call on a local file takes that long.
//
// In a reader's region a fault outside the engine's own code is LMDB's as
// well: LMDB calls the C library (memcmp, memcpy) with sizes and offsets
// read from the page, which can reach far from the map.
//
// A fault anywhere else is handed to the handler that was there before
// ours, so a real bug still crashes and a program's own handler (the one
// that gives the terminal back) still runs. The jump point is per thread,
// so each thread may read its own table.
#pragma once

#include <lmdb.h>
#include <setjmp.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace torvisam {

inline constexpr int kStuckSeconds = 5;

// The addresses of one map: a fault at one of them is a damaged read.
// The reader maps a little more than its file (MapSizeFor), so that what
// LMDB can reach from the last page through offsets read from a damaged
// page still lies inside the map, where it raises SIGBUS.
struct MapReach {
  uintptr_t begin = 0;
  uintptr_t end = 0;
};

// The map size for reading a file of `file_size` bytes: the file rounded up
// to 64 KiB, plus the farthest LMDB reads past the start of a page through
// offsets and sizes taken from it (a 16-bit offset to a node, whose 16-bit
// key size leads to its data: under 192 KiB; 256 KiB are kept).
uint64_t MapSizeFor(uint64_t file_size);

// Where a map of the file (device, inode) that appeared between `before`
// and now lies: LMDB does not say where it maps a file, so the reader reads
// the process's mappings before and after the open (under a lock of its
// own, MapsLock) and takes the new shared read-only mapping
// of that file, `map_size` long, at offset 0. False when there is none.
struct Mapping {
  uintptr_t begin = 0;
  uintptr_t end = 0;
  bool shared_from_start = false;  // "r--s" at offset 0
  uint64_t device = 0;             // makedev(major, minor)
  uint64_t inode = 0;
};
std::vector<Mapping> CurrentMappings();
// Held around every open and close of a reader's environment, so that no
// map appears or goes between the two readings of the mappings.
std::mutex& MapsLock();
bool FindNewMap(const std::vector<Mapping>& before, uint64_t device, uint64_t inode,
                uint64_t map_size, MapReach& reach);

// Makes our SIGBUS and SIGSEGV handler the current one, keeping the one it
// replaces to hand other faults to; does nothing when it already is. Cheap
// enough for every open, which is when it is called: a program that set a
// handler of its own since the last open gets it chained, not lost.
void InstallFaultHandler();

// LMDB's assertion hook (mdb_env_set_assert): inside a guarded region it
// leaves the region as a fault does; outside one it returns, and LMDB then
// aborts as it always has.
void OnLmdbAssert(MDB_env* env, const char* message);

// One guarded region of this thread, innermost first.
struct GuardFrame {
  sigjmp_buf jump;
  MapReach reach;
  GuardFrame* outer = nullptr;
  bool unwatched = false;  // a writer's (GuardedUnwatched)
};

namespace internal {
extern thread_local GuardFrame* innermost_frame;
// Unblocks what the jump out of a handler left blocked and pops `frame`.
void AfterJump(GuardFrame& frame);

// What the watchdog sees of a thread that reads: how many guarded regions
// it has entered, and whether it is in one now. Only the thread writes
// them; the watchdog reads them once a second.
struct ThreadWatch {
  std::atomic<uint64_t> entered{0};
  std::atomic<bool> inside{false};
  std::atomic<uint64_t> stuck_at{0};  // set by the watchdog: `entered` when it gave up
};
extern thread_local ThreadWatch* this_thread_watch;
// Makes this thread's watch and shows it to the watchdog.
ThreadWatch* WatchThisThread();
}  // namespace internal

// What made this thread's last guarded region jump, in words for a
// message: "a read went past the end of the file (offset 73728)", LMDB's
// assertion, or the watchdog.
std::string LastFault();

// Runs `body` as a guarded region over `reach`: true when it ran to its
// end, false when a fault or an assertion cut it short (LastFault says
// which). What `body` was doing is then abandoned halfway: its LMDB objects
// may be closed but must not be handed to LMDB for anything else. A result
// the body computes goes out through what it captures.
template <class Body>
__attribute__((noinline)) bool Guarded(const MapReach& reach, Body&& body) {
  GuardFrame frame;
  frame.reach = reach;
  frame.outer = internal::innermost_frame;
  // The signal mask is not saved (that would be a system call per read);
  // AfterJump unblocks the signals instead.
  if (sigsetjmp(frame.jump, 0) != 0) {
    internal::AfterJump(frame);
    return false;
  }
  internal::ThreadWatch* watch = internal::this_thread_watch;
  if (watch == nullptr) [[unlikely]]
    watch = internal::WatchThisThread();
  watch->entered.store(watch->entered.load(std::memory_order_relaxed) + 1,
                       std::memory_order_relaxed);
  watch->inside.store(true, std::memory_order_relaxed);
  internal::innermost_frame = &frame;
  body();
  internal::innermost_frame = frame.outer;
  watch->inside.store(frame.outer != nullptr, std::memory_order_relaxed);
  return true;
}

// Guarded() for a writer's call, which the watchdog leaves alone: a commit
// of a large change, or its sync, may rightly take longer than a read, and
// cutting it short would leave a write half done. Faults and assertions
// jump out as in Guarded(); a writer never runs inside a reader's region.
template <class Body>
__attribute__((noinline)) bool GuardedUnwatched(const MapReach& reach, Body&& body) {
  GuardFrame frame;
  frame.reach = reach;
  frame.outer = internal::innermost_frame;
  frame.unwatched = true;
  if (sigsetjmp(frame.jump, 0) != 0) {
    internal::AfterJump(frame);
    return false;
  }
  internal::innermost_frame = &frame;
  body();
  internal::innermost_frame = frame.outer;
  return true;
}

}  // namespace torvisam
