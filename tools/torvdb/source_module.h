// The commands that read sources (build, add, sync, and export, which reads
// back what it writes) and the intake's readers beneath them (HTML through
// gumbo and uriparser, YAML through yaml-cpp, Markdown through cmark,
// compressed manual pages through zlib) are built as a module of their
// own, libtorvdb_sources.so, which the program loads when one of those
// commands runs: every other command, a search above all, starts without
// loading or relocating those libraries.
//
// The module comes from the same build as the program and takes everything
// else from it (the command line, the store, the intake's core, base; the
// program exports its symbols for that), so each of those has one copy
// whichever side calls it. It is found beside the program (the build tree)
// and then in the install's lib/pelmora beside the engine; it answers only
// the program it was built with (the version and the layout of what a
// command is given). The tests link the commands straight in.
#pragma once

#include <cstddef>

#include "command.h"

namespace torvdb {

struct SourceCommands {
  int (*build)(const Invocation&, const Streams&);
  int (*add)(const Invocation&, const Streams&);
  int (*sync)(const Invocation&, const Streams&);
  int (*export_articles)(const Invocation&, const Streams&);
};

}  // namespace torvdb

#define TORVDB_SOURCES_LIBRARY_NAME "libtorvdb_sources.so"
#define TORVDB_SOURCES_ENTRY_NAME "TorvdbSourceCommands"

// The module's one entry point: its commands, or nullptr for a program of
// another version or another Invocation.
extern "C" const torvdb::SourceCommands* TorvdbSourceCommands(const char* version,
                                                              std::size_t invocation_size);
