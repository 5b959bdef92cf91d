// How many processors this process may run on: what its CPU affinity
// allows (taskset, a container's cpuset), not how many the machine has.
#pragma once

namespace platform {

// The CPUs in the process's affinity mask; at least 1.
int UsableCores();

}  // namespace platform
