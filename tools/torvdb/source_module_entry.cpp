// The entry point of libtorvdb_sources.so (source_module.h).
#include <string_view>

#include "build.h"
#include "export.h"
#include "pelmora_version.h"
#include "source_module.h"
#include "sync.h"
#include "update.h"

extern "C" __attribute__((visibility("default"))) const torvdb::SourceCommands*
TorvdbSourceCommands(const char* version, std::size_t invocation_size) {
  static constexpr torvdb::SourceCommands kCommands{torvdb::RunBuild, torvdb::RunAdd,
                                                    torvdb::RunSync, torvdb::RunExport};
  if (version == nullptr || std::string_view(version) != pelmora_build::kVersion ||
      invocation_size != sizeof(torvdb::Invocation)) {
    return nullptr;
  }
  return &kCommands;
}
