#include "store/isam_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <optional>

namespace store::internal {
namespace {

std::string ExecutableDirectory() {
  char path[PATH_MAX];
  // readlink writes no terminating NUL, so the string is built from the returned count.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  const std::string exe(path, static_cast<size_t>(n));
  const size_t slash = exe.rfind('/');
  return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

// Opens one candidate; appends dlerror's words to `why` when it fails.
const TorvIsamApi* TryLoad(const std::string& name, std::string& why) {
  // RTLD_NOW makes an unresolved symbol fail here, where the next candidate can still be tried,
  // and not at some later call.
  void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* e = dlerror();
    why += (why.empty() ? "" : "; ") + std::string(e ? e : name);
    return nullptr;
  }
  auto entry = reinterpret_cast<TorvIsamEntryFunction>(dlsym(handle, TORVISAM_ENTRY_NAME));
  const TorvIsamApi* api = entry ? entry() : nullptr;
  if (api == nullptr) {
    why += (why.empty() ? "" : "; ") + name + ": no entry point " TORVISAM_ENTRY_NAME;
    dlclose(handle);
    return nullptr;
  }
  // Another version may lay its table out differently: ask nothing else.
  const uint16_t answer = api->presence ? api->presence() : 0;
  if (answer != TORVISAM_PRESENCE) {
    char text[96];
    std::snprintf(text, sizeof text, ": answers version %04X, not %04X", answer, TORVISAM_PRESENCE);
    why += (why.empty() ? "" : "; ") + name + text;
    dlclose(handle);
    return nullptr;
  }
  // The library stays loaded for the rest of the run.
  return api;
}

base::Status Search(const std::string& library_path, const TorvIsamApi*& api) {
  std::string why;
  if (!library_path.empty()) {
    api = TryLoad(library_path, why);
  } else {
    const std::string dir = ExecutableDirectory();
    // Beside the program in the build tree, in the install's engine folder
    // (lib/pelmora seen from bin/) or lib/ beside its bin/ once installed,
    // else where the run path and the library path say.
    if (!dir.empty()) api = TryLoad(dir + "/" TORVISAM_LIBRARY_NAME, why);
    if (api == nullptr && !dir.empty()) {
      api = TryLoad(dir + "/" PELMORA_ENGINE_FROM_BIN "/" TORVISAM_LIBRARY_NAME, why);
    }
    if (api == nullptr && !dir.empty()) api = TryLoad(dir + "/../lib/" TORVISAM_LIBRARY_NAME, why);
    if (api == nullptr) api = TryLoad(TORVISAM_LIBRARY_NAME, why);
  }
  if (api == nullptr) return base::Status(base::kFeatureUnavailable, why);
  return base::Status::Ok();
}

}  // namespace

base::Status LoadIsam(const std::string& library_path, const TorvIsamApi*& api) {
  api = nullptr;
  if (!library_path.empty()) return Search(library_path, api);
  static const TorvIsamApi* found = nullptr;
  static std::optional<base::Status> outcome;
  // A failed search is kept as well: later calls with an empty path return the same error without
  // looking again. A given path bypasses this and is searched at each call.
  if (!outcome) outcome = Search({}, found);
  api = found;
  return *outcome;
}

base::Status IsamStatus(const TorvIsamApi& api, int code) {
  if (code == 0) return base::Status::Ok();
  const char* words = api.last_error ? api.last_error() : nullptr;
  base::Status status(code, words ? words : "");
  // Damage the engine names in a collection's table file ("DIR/torvdb.mdb:
  // ...") says how to get a whole collection again, whichever call met it.
  if (code == base::kCollectionDamaged || code == base::kDatabaseNeedsRepair) {
    const std::string_view detail = status.detail();
    const size_t colon = detail.find(": ");
    const std::string_view file = detail.substr(0, colon);
    // The name must be the whole last path component: "DIR/torvdb.mdb" and a bare "torvdb.mdb"
    // pass, "DIR/oldtorvdb.mdb" doesn't. The size tests come first so that neither the substr
    // start nor the index of the preceding character drops below zero. Other details keep the
    // plain status.
    if (colon != std::string_view::npos && file.size() >= kDatabaseFile.size() &&
        file.substr(file.size() - kDatabaseFile.size()) == kDatabaseFile &&
        (file.size() == kDatabaseFile.size() || file[file.size() - kDatabaseFile.size() - 1] == '/')) {
      return ExplainOpenFailure(status, std::string(file));
    }
  }
  return status;
}

namespace {

// Each call checks Ready first, then passes the database name as a NUL-terminated copy, since a
// string_view needn't end in one. Keys and values go with their lengths and may hold NULs.
class IsamNamedWriter final : public NamedWriter {
 public:
  IsamNamedWriter(const TorvIsamApi& api, TorvIsamWriter* const& handle)
      : api_(api), handle_(handle) {}

  base::Status PutNamed(std::string_view database, std::string_view key,
                        std::string_view value) override {
    RETURN_IF_ERROR(Ready());
    const std::string name(database);
    return IsamStatus(api_, api_.put_named(handle_, name.c_str(), key.data(), key.size(),
                                           value.data(), value.size()));
  }
  base::Status DeleteNamed(std::string_view database, std::string_view key,
                           bool& deleted) override {
    deleted = false;
    RETURN_IF_ERROR(Ready());
    const std::string name(database);
    int gone = 0;
    RETURN_IF_ERROR(
        IsamStatus(api_, api_.delete_named(handle_, name.c_str(), key.data(), key.size(), &gone)));
    // Set only after the engine succeeded, so a failed call leaves it false. A missing key is no
    // error, just `deleted` false.
    deleted = gone != 0;
    return base::Status::Ok();
  }
  base::Status DropNamed(std::string_view database) override {
    RETURN_IF_ERROR(Ready());
    const std::string name(database);
    return IsamStatus(api_, api_.drop_named(handle_, name.c_str()));
  }
  base::Status GetNamed(std::string_view database, std::string_view key, std::string_view& value,
                        bool& found) override {
    value = {};
    found = false;
    RETURN_IF_ERROR(Ready());
    const std::string name(database);
    const char* data = nullptr;
    size_t length = 0;
    int there = 0;
    RETURN_IF_ERROR(IsamStatus(api_, api_.get_named_change(handle_, name.c_str(), key.data(),
                                                           key.size(), &data, &length, &there)));
    found = there != 0;
    // The view points at the engine's bytes, with no copy made here. When nothing is found it
    // stays empty, whatever `data` holds.
    if (found) value = std::string_view(data, length);
    return base::Status::Ok();
  }

 private:
  base::Status Ready() const {
    if (handle_ != nullptr) return base::Status::Ok();
    return base::Status(base::kIllegalFunctionCall, "no build or change under way");
  }

  const TorvIsamApi& api_;
  // A reference to the owner's pointer, not a copy of it: setting that variable to null is what
  // makes Ready refuse. The variable must therefore outlive this object.
  TorvIsamWriter* const& handle_;
};

}  // namespace

std::unique_ptr<NamedWriter> MakeNamedWriter(const TorvIsamApi& api,
                                             TorvIsamWriter* const& handle) {
  return std::make_unique<IsamNamedWriter>(api, handle);
}

}  // namespace store::internal
