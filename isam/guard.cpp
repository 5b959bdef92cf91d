#include "isam/guard.h"

#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <sys/sysmacros.h>
#include <ucontext.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace torvisam {
namespace internal {

// Read by the signal handler: initial-exec, so that reading it there never
// has to allocate the thread's block of the library's variables.
__attribute__((tls_model("initial-exec"))) thread_local GuardFrame* innermost_frame = nullptr;
__attribute__((tls_model("initial-exec"))) thread_local ThreadWatch* this_thread_watch = nullptr;

}  // namespace internal

namespace {

constexpr uint64_t kRounding = uint64_t{64} << 10;
constexpr uint64_t kReachPastPage = uint64_t{256} << 10;

// What the last jump of this thread left from; the handler writes the first
// two, so they are plain data in the thread's static block too.
__attribute__((tls_model("initial-exec"))) thread_local int fault_signal = 0;
__attribute__((tls_model("initial-exec"))) thread_local uintptr_t fault_offset = 0;
thread_local char fault_assertion[400];

// LMDB's own code, where a fault at any address is LMDB tripping over a
// damaged page (following a flag that says a record has duplicates, it
// writes through a cursor that a database without them never has). Found
// once, at the first install; plain data for the handler.
uintptr_t lmdb_code_begin = 0;
uintptr_t lmdb_code_end = 0;
// The engine's own code. A reader's region runs nothing but the engine's
// and LMDB's, and the C library (or a sanitizer's interceptor) that LMDB
// calls: a fault outside the engine's code is LMDB's too, such as a
// memcmp through a key size or an offset read from a damaged page, which
// may touch an address far from the map.
uintptr_t engine_code_begin = 0;
uintptr_t engine_code_end = 0;

struct CodeRange {
  uintptr_t wanted;
  uintptr_t* begin;
  uintptr_t* end;
};

int NoteCode(dl_phdr_info* info, size_t, void* data) {
  CodeRange& range = *static_cast<CodeRange*>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0) continue;
    const uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
    const uintptr_t end = begin + segment.p_memsz;
    if (range.wanted >= begin && range.wanted < end) {
      *range.begin = begin;
      *range.end = end;
      return 1;
    }
  }
  return 0;
}

// The instruction that faulted, where this platform says.
uintptr_t FaultingInstruction(void* context) {
  if (context == nullptr) return 0;
  const ucontext_t* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<uintptr_t>(uc->uc_mcontext.pc);
#else
  (void)uc;
  return 0;
#endif
}

// The signal the watchdog sends is a SIGSEGV queued with this value, so the
// handler tells it from a fault and from anyone's kill.
constexpr int kWatchdogValue = 0x54565744;  // "TVWD"

// Every reading thread's watch, for the watchdog.
struct Watched {
  pthread_t thread;
  internal::ThreadWatch* watch;
  uint64_t seen = 0;
  int seconds = 0;
};
std::mutex watched_mutex;
std::vector<Watched>& AllWatched() {
  static auto* all = new std::vector<Watched>;  // never destroyed: threads may outlive exit
  return *all;
}

// Takes the thread's watch away from the watchdog when the thread ends.
struct WatchOwner {
  ~WatchOwner() {
    if (internal::this_thread_watch == nullptr) return;
    std::lock_guard<std::mutex> lock(watched_mutex);
    auto& all = AllWatched();
    for (size_t i = 0; i < all.size(); ++i) {
      if (all[i].watch == internal::this_thread_watch) {
        all.erase(all.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
    delete internal::this_thread_watch;
    internal::this_thread_watch = nullptr;
  }
};
thread_local WatchOwner watch_owner;

void Watchdog() {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::lock_guard<std::mutex> lock(watched_mutex);
    for (Watched& w : AllWatched()) {
      const uint64_t entered = w.watch->entered.load(std::memory_order_relaxed);
      if (!w.watch->inside.load(std::memory_order_relaxed) || entered != w.seen) {
        w.seen = entered;
        w.seconds = 0;
        continue;
      }
      if (++w.seconds < kStuckSeconds) continue;
      w.seconds = 0;
      w.watch->stuck_at.store(entered, std::memory_order_relaxed);
      sigval value;
      value.sival_int = kWatchdogValue;
      pthread_sigqueue(w.thread, SIGSEGV, value);
    }
  }
}

std::once_flag watchdog_started;

void StartWatchdog() {
  // Its own thread, with every signal blocked there so that none meant for
  // the program lands on it.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  std::thread(Watchdog).detach();
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

std::mutex install_mutex;
struct sigaction previous_bus = {};
struct sigaction previous_segv = {};

// Hands a fault that is not ours to the handler before us; with none, the
// default action happens (the faulting read runs again and kills the
// process, with a core where one is configured).
void Chain(int signal_number, siginfo_t* info, void* context) {
  const struct sigaction& previous = signal_number == SIGBUS ? previous_bus : previous_segv;
  if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
    previous.sa_sigaction(signal_number, info, context);
    return;
  }
  if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(signal_number);
    return;
  }
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal_number, &fallback, nullptr);
  // A signal someone sent (not a fault) does not come again by itself.
  if (info == nullptr || info->si_code <= 0) raise(signal_number);
}

// Async-signal-safe: it reads this thread's frame pointer and jumps, or
// chains.
extern "C" void OnFault(int signal_number, siginfo_t* info, void* context) {
  GuardFrame* frame = internal::innermost_frame;
  if (info != nullptr && info->si_code == SI_QUEUE && info->si_value.sival_int == kWatchdogValue) {
    // The watchdog's: jump if this thread is still in the region it gave up
    // on; it may have left it since, and then there is nothing to do. A
    // writer's region is never given up on.
    internal::ThreadWatch* watch = internal::this_thread_watch;
    if (frame != nullptr && !frame->unwatched && watch != nullptr &&
        watch->stuck_at.load(std::memory_order_relaxed) ==
            watch->entered.load(std::memory_order_relaxed)) {
      fault_signal = -1;
      siglongjmp(frame->jump, 1);
    }
    return;
  }
  if (frame != nullptr && info != nullptr && info->si_code > 0) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
    const uintptr_t pc = FaultingInstruction(context);
    // A writer's region holds one LMDB call and nothing of ours, so any
    // fault in it is LMDB's, also one in the C library it called (a copy
    // through a size read from a damaged page).
    const bool in_engine = pc >= engine_code_begin && pc < engine_code_end;
    if (frame->unwatched || (address >= frame->reach.begin && address < frame->reach.end) ||
        (pc >= lmdb_code_begin && pc < lmdb_code_end) || (engine_code_end != 0 && !in_engine)) {
      fault_signal = signal_number;
      fault_offset = address - frame->reach.begin;
      siglongjmp(frame->jump, 1);
    }
  }
  Chain(signal_number, info, context);
}

bool IsOurs(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) != 0 && action.sa_sigaction == OnFault;
}

void InstallFor(int signal_number, struct sigaction& previous) {
  struct sigaction current = {};
  if (sigaction(signal_number, nullptr, &current) != 0 || IsOurs(current)) return;
  struct sigaction ours = {};
  ours.sa_sigaction = OnFault;
  // Not deferred: a jump out of the handler then leaves nothing blocked.
  // On the alternate stack when the program has one, as its own handler
  // for a stack overflow would want.
  ours.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
  sigemptyset(&ours.sa_mask);
  if (sigaction(signal_number, &ours, nullptr) == 0) previous = current;
}

}  // namespace

uint64_t MapSizeFor(uint64_t file_size) {
  return (file_size + kRounding - 1) / kRounding * kRounding + kReachPastPage;
}

std::vector<Mapping> CurrentMappings() {
  std::vector<Mapping> mappings;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    // start-end perms offset major:minor inode [path]
    std::istringstream in(line);
    std::string range, perms, offset, device;
    uint64_t inode = 0;
    if (!(in >> range >> perms >> offset >> device >> inode)) continue;
    const size_t dash = range.find('-');
    const size_t colon = device.find(':');
    if (dash == std::string::npos || colon == std::string::npos || perms.size() < 4) continue;
    Mapping m;
    m.begin = std::stoull(range.substr(0, dash), nullptr, 16);
    m.end = std::stoull(range.substr(dash + 1), nullptr, 16);
    m.shared_from_start = perms[0] == 'r' && perms[1] == '-' && perms[3] == 's' &&
                          std::stoull(offset, nullptr, 16) == 0;
    m.device = makedev(std::stoul(device.substr(0, colon), nullptr, 16),
                       std::stoul(device.substr(colon + 1), nullptr, 16));
    m.inode = inode;
    mappings.push_back(m);
  }
  return mappings;
}

bool FindNewMap(const std::vector<Mapping>& before, uint64_t device, uint64_t inode,
                uint64_t map_size, MapReach& reach) {
  const uint64_t length = (map_size + 4095) / 4096 * 4096;
  int found = 0;
  for (const Mapping& m : CurrentMappings()) {
    if (!m.shared_from_start || m.end - m.begin != length || m.device != device || m.inode != inode)
      continue;
    bool is_new = true;
    for (const Mapping& b : before) {
      is_new = is_new && !(b.begin == m.begin && b.device == m.device && b.inode == m.inode);
    }
    if (!is_new) continue;
    reach.begin = m.begin;
    reach.end = m.begin + map_size;
    ++found;
  }
  return found == 1;
}

std::mutex& MapsLock() {
  static std::mutex lock;
  return lock;
}

void InstallFaultHandler() {
  std::lock_guard<std::mutex> lock(install_mutex);
  if (lmdb_code_end == 0) {
    CodeRange lmdb{reinterpret_cast<uintptr_t>(&mdb_cursor_get), &lmdb_code_begin, &lmdb_code_end};
    dl_iterate_phdr(NoteCode, &lmdb);
    CodeRange engine{reinterpret_cast<uintptr_t>(&InstallFaultHandler), &engine_code_begin,
                     &engine_code_end};
    dl_iterate_phdr(NoteCode, &engine);
  }
  InstallFor(SIGBUS, previous_bus);
  InstallFor(SIGSEGV, previous_segv);
}

void OnLmdbAssert(MDB_env*, const char* message) {
  GuardFrame* frame = internal::innermost_frame;
  if (frame == nullptr) return;
  fault_signal = 0;
  std::snprintf(fault_assertion, sizeof fault_assertion, "%s", message ? message : "");
  siglongjmp(frame->jump, 1);
}

namespace internal {

ThreadWatch* WatchThisThread() {
  std::call_once(watchdog_started, StartWatchdog);
  auto* watch = new ThreadWatch;
  {
    std::lock_guard<std::mutex> lock(watched_mutex);
    AllWatched().push_back({pthread_self(), watch});
  }
  this_thread_watch = watch;
  (void)&watch_owner;  // makes this thread's owner, which takes the watch back at its end
  return watch;
}

void AfterJump(GuardFrame& frame) {
  innermost_frame = frame.outer;
  if (this_thread_watch != nullptr && !frame.unwatched) {
    this_thread_watch->inside.store(frame.outer != nullptr);
  }
  sigset_t faults;
  sigemptyset(&faults);
  sigaddset(&faults, SIGBUS);
  sigaddset(&faults, SIGSEGV);
  pthread_sigmask(SIG_UNBLOCK, &faults, nullptr);
}

}  // namespace internal

std::string LastFault() {
  if (fault_signal == 0) return std::string("LMDB stopped at a damaged page: ") + fault_assertion;
  if (fault_signal < 0) {
    return "LMDB went round in a loop on a damaged page (no answer for " +
           std::to_string(kStuckSeconds) + " seconds)";
  }
  if (fault_signal == SIGBUS) {
    return "a read went past the end of the file (offset " + std::to_string(fault_offset) + ")";
  }
  return "a damaged page led LMDB astray (a segmentation fault)";
}

}  // namespace torvisam
