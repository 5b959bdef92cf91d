// `torvdb sample`: a synthetic collection of technical support articles
// (sample_generator.h), generated straight into the CollectionBuilder (no
// source files), so that a million articles or a text file of a gigabyte is
// made in seconds.
#pragma once

#include <cstdint>
#include <string>

#include "base/status.h"
#include "command.h"
#include "platform/file_system.h"

namespace torvdb {

// Generates the sample into the collection in `dir` (through `fs`),
// created when missing.
base::Status WriteSample(platform::FileSystem& fs, const std::string& dir, int64_t articles,
                         uint64_t seed, int64_t text_size);

int RunSample(const Invocation& invocation, const Streams& streams);

}  // namespace torvdb
