// The mutation run: damaged copies of a small collection's torvdb.mdb, each
// read by every reader of torvdb (check, both searches, show), each run
// with a timeout. A reader must end with an exit status, never a signal or
// a hang, print no sanitizer report, and leave the files as it found them.
// With --writers, each damaged copy is given instead to every command that
// changes a collection (add, remove, compact, and sync where the tool has
// it), each on a fresh copy: the same holds, no LMDB assertion is printed,
// a writer that fails leaves torvdb.mdb as it was, and no writer succeeds on
// a copy that `torvdb check` refuses (it would carry the damage on, or
// launder it into a collection check passes).
//
//   mutation_run --bin build/bin [--trials 300] [--seed 1] [--articles 40]
//                [--timeout-ms 10000] [--work DIR] [--keep DIR] [--writers 1]
//
// Every mutation is one of: a flipped byte anywhere, a flipped bit in a page
// header, a page of zeros or of 0xFF, one page copied over another, a field
// of a meta page set to a chosen value, or several bytes of one page
// flipped. The run prints its figures and exits 1 when any run crashed,
// hung, printed a sanitizer report or changed a file; the damaged file of
// each such run is kept in --keep (default: the work directory) to replay.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Options {
  std::string bin;
  int trials = 300;
  uint64_t seed = 1;
  int articles = 40;
  int timeout_ms = 10000;
  std::string work;
  std::string keep;
  bool writers = false;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

uint64_t Fingerprint(const std::string& bytes) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  return h;
}

// xorshift64*: the same seed gives the same run.
struct Random {
  uint64_t state;
  uint64_t Next() {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 2685821657736338717ull;
  }
  uint64_t Below(uint64_t n) { return n == 0 ? 0 : Next() % n; }
};

enum class Outcome { kOk, kError, kCrash, kHang, kSanitizer, kAssertion };

struct Run {
  Outcome outcome = Outcome::kOk;
  int detail = 0;  // exit status or signal
  std::string err;
};

// Runs `args` with stdout to `out_path` (or /dev/null) and stderr kept,
// within the timeout.
Run RunCommand(const std::vector<std::string>& args, int timeout_ms, const std::string& err_path,
               const std::string& out_path = "/dev/null") {
  Run run;
  const pid_t pid = fork();
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_RDWR);
    const int out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(null_fd, STDIN_FILENO);
    dup2(out_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // A pidfd becomes readable when the child ends: a wait with a timeout and
  // no polling loop.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  bool ended = true;
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    int n;
    do n = poll(&p, 1, timeout_ms);
    while (n < 0 && errno == EINTR);
    ended = n > 0;
    close(pidfd);
  }
  if (!ended) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  run.err = ReadFile(err_path);
  if (!ended) {
    run.outcome = Outcome::kHang;
  } else if (run.err.find("Sanitizer") != std::string::npos ||
             run.err.find("runtime error:") != std::string::npos) {
    run.outcome = Outcome::kSanitizer;
  } else if (WIFSIGNALED(status)) {
    run.outcome = Outcome::kCrash;
    run.detail = WTERMSIG(status);
  } else {
    run.detail = WEXITSTATUS(status);
    run.outcome = run.detail == 0 ? Outcome::kOk : Outcome::kError;
  }
  return run;
}

// One damaged copy of `base` (pages of `page_size`), and what was done.
std::string Mutate(const std::string& base, uint32_t page_size, Random& random, std::string& what) {
  std::string m = base;
  const uint64_t pages = m.size() / page_size;
  const auto page_at = [&](uint64_t p) { return p * page_size; };
  std::ostringstream w;
  switch (random.Below(7)) {
    case 0: {
      const uint64_t at = random.Below(m.size());
      const unsigned char flip = static_cast<unsigned char>(1 + random.Below(255));
      m[at] = static_cast<char>(m[at] ^ flip);
      w << "byte " << at << " xor " << int{flip};
      break;
    }
    case 1: {
      const uint64_t p = random.Below(pages);
      const uint64_t at = page_at(p) + random.Below(16);
      const int bit = static_cast<int>(random.Below(8));
      m[at] = static_cast<char>(m[at] ^ (1 << bit));
      w << "page " << p << " header byte " << at << " bit " << bit;
      break;
    }
    case 2:
    case 3: {
      const uint64_t p = random.Below(pages);
      const char fill = random.Below(2) ? '\xFF' : '\0';
      std::memset(m.data() + page_at(p), fill, page_size);
      w << "page " << p << " filled with " << (fill ? "0xFF" : "zeros");
      break;
    }
    case 4: {
      const uint64_t from = random.Below(pages);
      const uint64_t to = random.Below(pages);
      std::memcpy(m.data() + page_at(to), base.data() + page_at(from), page_size);
      w << "page " << from << " copied over page " << to;
      break;
    }
    case 5: {
      // A field of a meta page: the page header's flags, and every field
      // of the meta record (offsets from the page's start).
      static constexpr struct {
        int at;
        int width;
      } kFields[] = {{10, 2}, {16, 4},  {20, 4},  {24, 8},  {32, 8},  {40, 4},  {44, 2}, {46, 2},
                     {48, 8}, {56, 8},  {64, 8},  {72, 8},  {80, 8},  {88, 4},  {92, 2}, {94, 2},
                     {96, 8}, {104, 8}, {112, 8}, {120, 8}, {128, 8}, {136, 8}, {144, 8}};
      const uint64_t p = random.Below(2);
      const auto& f = kFields[random.Below(std::size(kFields))];
      uint64_t v = 0;
      std::memcpy(&v, m.data() + page_at(p) + f.at, static_cast<size_t>(f.width));
      switch (random.Below(6)) {
        case 0:
          v = 0;
          break;
        case 1:
          v = ~uint64_t{0};
          break;
        case 2:
          v += 1;
          break;
        case 3:
          v -= 1;
          break;
        case 4:
          v ^= uint64_t{1} << random.Below(static_cast<uint64_t>(f.width) * 8);
          break;
        default:
          v = random.Next();
          break;
      }
      std::memcpy(m.data() + page_at(p) + f.at, &v, static_cast<size_t>(f.width));
      w << "meta page " << p << " field at " << f.at << " set to " << v;
      break;
    }
    default: {
      const uint64_t p = random.Below(pages);
      const int count = static_cast<int>(2 + random.Below(15));
      for (int i = 0; i < count; ++i) {
        const uint64_t at = page_at(p) + random.Below(page_size);
        m[at] = static_cast<char>(m[at] ^ static_cast<char>(1 + random.Below(255)));
      }
      w << count << " bytes of page " << p << " flipped";
      break;
    }
  }
  what = w.str();
  return m;
}

// The commands that change a collection, each given the damaged copy in
// `trial_dir`: an add of one new article, a remove of `number`, a compact,
// a sync of a folder with that article where the tool has sync, and the
// salvage where compact has one.
std::vector<std::pair<std::string, std::vector<std::string>>> WriterCommands(
    const std::string& torvdb, const std::string& work, const std::string& trial_dir,
    const std::string& number, const std::string& err_path) {
  const std::string sources = work + "/sources";
  fs::create_directories(sources);
  WriteFile(sources + "/KB990001.md",
            "---\nnumber: 990001\ntitle: Printer stops after a damaged page\nproduct: Writer\n"
            "version: 1.0\nos: Linux\n---\nThe printer stops.\n");
  std::vector<std::pair<std::string, std::vector<std::string>>> commands = {
      {"add", {torvdb, "add", "-C", trial_dir, sources + "/KB990001.md"}},
      {"remove", {torvdb, "remove", "-C", trial_dir, number}},
      {"compact", {torvdb, "compact", trial_dir}},
  };
  if (RunCommand({torvdb, "help", "sync"}, 10000, err_path).outcome == Outcome::kOk) {
    commands.push_back({"sync", {torvdb, "sync", "-C", trial_dir, sources}});
  }
  const std::string help = work + "/help";
  if (RunCommand({torvdb, "help", "compact"}, 10000, err_path, help).outcome == Outcome::kOk &&
      ReadFile(help).find("--salvage") != std::string::npos) {
    commands.push_back({"compact --salvage", {torvdb, "compact", "--salvage", trial_dir}});
  }
  return commands;
}

bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const std::string value = argv[i + 1];
    if (name == "--bin")
      o.bin = value;
    else if (name == "--trials")
      o.trials = std::atoi(value.c_str());
    else if (name == "--seed")
      o.seed = std::strtoull(value.c_str(), nullptr, 10);
    else if (name == "--articles")
      o.articles = std::atoi(value.c_str());
    else if (name == "--timeout-ms")
      o.timeout_ms = std::atoi(value.c_str());
    else if (name == "--work")
      o.work = value;
    else if (name == "--keep")
      o.keep = value;
    else if (name == "--writers")
      o.writers = value == "1";
    else
      return false;
  }
  return !o.bin.empty() && o.trials > 0 && o.articles > 0 && argc % 2 == 1;
}

const char* Name(Outcome o) {
  switch (o) {
    case Outcome::kOk:
      return "ok";
    case Outcome::kError:
      return "error";
    case Outcome::kCrash:
      return "crash";
    case Outcome::kHang:
      return "hang";
    case Outcome::kSanitizer:
      return "sanitizer";
    case Outcome::kAssertion:
      return "assertion";
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, o)) {
    std::cerr << "usage: mutation_run --bin DIR [--trials N] [--seed N] [--articles N]"
                 " [--timeout-ms N] [--work DIR] [--keep DIR] [--writers 1]\n";
    return 2;
  }
  // Sanitizer builds: a report must end the child in a way we see.
  setenv("ASAN_OPTIONS", "abort_on_error=1:detect_leaks=0", 0);
  setenv("UBSAN_OPTIONS", "halt_on_error=1:abort_on_error=1:print_stacktrace=1", 0);
  if (o.work.empty()) {
    char pattern[] = "/tmp/pelmora-mutation-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 2;
    o.work = pattern;
  }
  if (o.keep.empty()) o.keep = o.work + "/kept";
  fs::create_directories(o.work);
  fs::create_directories(o.keep);
  const std::string torvdb = o.bin + "/torvdb";
  const std::string base_dir = o.work + "/base";
  const std::string trial_dir = o.work + "/trial";
  const std::string err_path = o.work + "/stderr";
  fs::remove_all(base_dir);
  const Run made = RunCommand({torvdb, "sample", "--articles", std::to_string(o.articles), "--seed",
                               std::to_string(o.seed), "-C", base_dir},
                              60000, err_path);
  if (made.outcome != Outcome::kOk) {
    std::cerr << "mutation_run: torvdb sample failed: " << made.err;
    return 2;
  }
  const std::string base = ReadFile(base_dir + "/torvdb.mdb");
  const std::string text = ReadFile(base_dir + "/torvdb.dat");
  uint32_t page_size = 0;
  std::memcpy(&page_size, base.data() + 40, sizeof page_size);
  if (base.size() < 2 * 4096 || page_size < 512 || base.size() % page_size != 0) {
    std::cerr << "mutation_run: the sample's torvdb.mdb is not as expected\n";
    return 2;
  }
  fs::remove_all(trial_dir);
  fs::create_directories(trial_dir);
  const std::string mdb = trial_dir + "/torvdb.mdb";
  const std::string dat = trial_dir + "/torvdb.dat";
  WriteFile(dat, text);
  const uint64_t text_print = Fingerprint(text);

  // Keywords that hit many articles, and the number of the first hit.
  const std::string hits_path = o.work + "/hits";
  const Run listed =
      RunCommand({torvdb, "search", "--title", "E", base_dir}, 60000, err_path, hits_path);
  const std::string hits = ReadFile(hits_path);
  if (listed.outcome != Outcome::kOk || hits.size() < 2 || hits[0] != 'Q') {
    std::cerr << "mutation_run: no article to show in the sample\n";
    return 2;
  }
  const std::string number = hits.substr(1, hits.find('\t') - 1);
  const std::vector<std::pair<std::string, std::vector<std::string>>> commands =
      o.writers ? WriterCommands(torvdb, o.work, trial_dir, number, err_path)
                : std::vector<std::pair<std::string, std::vector<std::string>>>{
                      {"check", {torvdb, "check", trial_dir}},
                      {"search --title", {torvdb, "search", "--title", "E", trial_dir}},
                      {"search --content", {torvdb, "search", "--content", "THE", trial_dir}},
                      {"show", {torvdb, "show", number, trial_dir}},
                  };
  std::map<std::string, std::map<std::string, int>> counts;
  int bad = 0;
  int changed = 0;
  int wrote_on_refused = 0;
  Random random{o.seed * 0x9E3779B97F4A7C15ull + 1};
  for (int trial = 1; trial <= o.trials; ++trial) {
    std::string what;
    const std::string damaged = Mutate(base, page_size, random, what);
    WriteFile(mdb, damaged);
    fs::remove(mdb + "-lock");
    const uint64_t before = Fingerprint(damaged);
    bool check_refused = false;
    if (o.writers) {
      WriteFile(dat, text);
      check_refused =
          RunCommand({torvdb, "check", trial_dir}, o.timeout_ms, err_path).outcome != Outcome::kOk;
      ++counts["(check before the writers)"][check_refused ? "refused" : "passed"];
    }
    for (const auto& [name, args] : commands) {
      if (o.writers) {
        // Each writer meets the damage as it was made, whatever the one
        // before it did.
        WriteFile(mdb, damaged);
        WriteFile(dat, text);
        fs::remove(mdb + "-lock");
      }
      Run run = RunCommand(args, o.timeout_ms, err_path);
      // LMDB's own report of an assertion, which only an abort prints (the
      // guard's words quote it after text of their own).
      if (run.outcome == Outcome::kError &&
          (run.err.rfind("mdb.c:", 0) == 0 || run.err.find("\nmdb.c:") != std::string::npos)) {
        run.outcome = Outcome::kAssertion;
      }
      ++counts[name][Name(run.outcome)];
      // A reader changes nothing; a writer that succeeded may, one that
      // failed must leave the table as it was.
      const bool table_changed = Fingerprint(ReadFile(mdb)) != before;
      const bool file_changed = o.writers
                                    ? run.outcome != Outcome::kOk && table_changed
                                    : table_changed || Fingerprint(ReadFile(dat)) != text_print;
      if (run.outcome == Outcome::kError && run.err.empty()) {
        ++counts[name]["error without a message"];
      }
      // The salvage is the one writer meant for a damaged collection: what
      // it makes must pass check.
      const bool salvage = name == "compact --salvage";
      bool wrote_on_damage = !salvage && check_refused && run.outcome == Outcome::kOk;
      if (salvage && run.outcome == Outcome::kOk &&
          RunCommand({torvdb, "check", trial_dir}, o.timeout_ms, err_path).outcome !=
              Outcome::kOk) {
        wrote_on_damage = true;
        ++counts[name]["left a collection check refuses"];
      }
      if (run.outcome == Outcome::kOk || run.outcome == Outcome::kError) {
        if (!file_changed && !wrote_on_damage) continue;
        if (file_changed) ++changed;
        if (wrote_on_damage) ++wrote_on_refused;
      }
      ++bad;
      const std::string kept = o.keep + "/trial-" + std::to_string(trial) + ".mdb";
      WriteFile(kept, damaged);
      std::cout << "trial " << trial << " (" << what << "): " << name << ": "
                << (file_changed ? "changed a file; " : "")
                << (wrote_on_damage ? "succeeded where check refused; " : "") << Name(run.outcome);
      if (run.outcome == Outcome::kCrash) std::cout << " (signal " << run.detail << ")";
      std::cout << "; kept as " << kept << "\n" << run.err;
      if (file_changed || wrote_on_damage) {
        WriteFile(mdb, damaged);
        WriteFile(dat, text);
      }
    }
  }
  std::cout << "mutation run: " << o.trials << " trials of " << base.size() << " bytes ("
            << o.articles << " articles, seed " << o.seed << "), " << o.trials * commands.size()
            << " runs\n";
  for (const auto& [name, outcomes] : counts) {
    std::cout << "  " << name << ":";
    for (const auto& [outcome, n] : outcomes) std::cout << " " << outcome << " " << n;
    std::cout << "\n";
  }
  std::cout << "  files changed by a " << (o.writers ? "failed writer: " : "reader: ") << changed
            << "\n";
  if (o.writers)
    std::cout << "  writers that succeeded where check refused: " << wrote_on_refused << "\n";
  std::cout << (bad == 0 ? "no crash, hang, assertion, sanitizer report or changed file\n"
                         : std::to_string(bad) + " bad runs\n");
  if (bad == 0 && o.work.rfind("/tmp/pelmora-mutation-", 0) == 0) fs::remove_all(o.work);
  return bad == 0 ? 0 : 1;
}
