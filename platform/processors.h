#pragma once
// How many processors this process may run on.

namespace kelvane {

// The processors the process may run on: its CPU affinity where the host
// has one (taskset, a container's CPU set, a Windows affinity mask), else
// the processors online. At least 1.
unsigned available_processors();

}  // namespace kelvane
