// The program's side of source_module.h: build, add, sync and export
// load the module on their first call and run its command.
#include "source_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "build.h"
#include "export.h"
#include "pelmora_version.h"
#include "sync.h"
#include "update.h"

namespace torvdb {
namespace {

std::string ProgramDirectory() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  const std::string exe(path, static_cast<std::size_t>(n));
  const std::size_t slash = exe.rfind('/');
  return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

// Opens one candidate; appends why it would not do to `why`.
const SourceCommands* TryLoad(const std::string& path, std::string& why) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* e = dlerror();
    why += (why.empty() ? "" : "; ") + std::string(e ? e : path);
    return nullptr;
  }
  using Entry = const SourceCommands* (*)(const char*, std::size_t);
  const auto entry = reinterpret_cast<Entry>(dlsym(handle, TORVDB_SOURCES_ENTRY_NAME));
  const std::string version(pelmora_build::kVersion);
  const SourceCommands* commands = entry ? entry(version.c_str(), sizeof(Invocation)) : nullptr;
  if (commands == nullptr) {
    why += (why.empty() ? "" : "; ") + path +
           (entry ? ": built for another torvdb" : ": no entry point " TORVDB_SOURCES_ENTRY_NAME);
    dlclose(handle);
    return nullptr;
  }
  // Loaded for the rest of the run.
  return commands;
}

// The module, loaded once: beside the program, else where the install puts
// it (PELMORA_SOURCES_FROM_BIN: lib/pelmora seen from bin/).
const SourceCommands* Loaded(std::string& why) {
  static const SourceCommands* commands = nullptr;
  static std::string failure;
  static bool tried = false;
  if (!tried) {
    tried = true;
    const std::string dir = ProgramDirectory();
    if (!dir.empty()) {
      commands = TryLoad(dir + "/" TORVDB_SOURCES_LIBRARY_NAME, failure);
      if (commands == nullptr) {
        commands = TryLoad(dir + "/" PELMORA_SOURCES_FROM_BIN "/" TORVDB_SOURCES_LIBRARY_NAME,
                           failure);
      }
    } else {
      failure = "the program's own directory is unknown";
    }
  }
  why = failure;
  return commands;
}

int RunLoaded(int (*SourceCommands::*command)(const Invocation&, const Streams&),
              std::string_view name, const Invocation& invocation, const Streams& streams) {
  std::string why;
  const SourceCommands* commands = Loaded(why);
  if (commands == nullptr) {
    return Failure(streams, name,
                   "cannot load the readers of sources (" TORVDB_SOURCES_LIBRARY_NAME "): " + why);
  }
  return (commands->*command)(invocation, streams);
}

}  // namespace

int RunBuild(const Invocation& invocation, const Streams& streams) {
  return RunLoaded(&SourceCommands::build, "build", invocation, streams);
}

int RunAdd(const Invocation& invocation, const Streams& streams) {
  return RunLoaded(&SourceCommands::add, "add", invocation, streams);
}

int RunSync(const Invocation& invocation, const Streams& streams) {
  return RunLoaded(&SourceCommands::sync, "sync", invocation, streams);
}

int RunExport(const Invocation& invocation, const Streams& streams) {
  return RunLoaded(&SourceCommands::export_articles, "export", invocation, streams);
}

}  // namespace torvdb
