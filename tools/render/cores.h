// How many cores this process may run on.
#pragma once

namespace render {

// The CPUs of the process's affinity mask (what taskset or a container
// grants), else the machine's; at least 1.
int usable_cores();

}  // namespace render
